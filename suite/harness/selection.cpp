/*
 * Picks the entries a run takes by testing each against the filters, the skips and the ignored
 * mode, then puts them in name order or in the order of a seed. The results point into the
 * caller's entries, which must therefore outlive them. Shuffling permutes whatever order it is
 * given, so a seed repeats an order only from the same starting list.
 */
#include "harness/selection.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace zell::harness {

namespace {

bool contains(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& f) { return contains(name, f, exact); });
}

// A skip wins over a filter that matches the same name. Ignored entries stay selected under
// IgnoredMode::skip; skipped_as_ignored tells them apart.
bool selected(const TestEntry& e, const Options& o) {
  if (!o.filters.empty() && !matches_any(e.name, o.filters, o.exact)) return false;
  if (matches_any(e.name, o.skips, o.exact)) return false;
  return o.ignored != IgnoredMode::only || e.ignored;
}

}  // namespace

Selection select_entries(std::span<const TestEntry> entries, const Options& options) {
  Selection selection;
  for (const TestEntry& e : entries) {
    if (selected(e, options)) selection.entries.push_back(&e);
  }
  std::sort(selection.entries.begin(), selection.entries.end(),
            [](const TestEntry* a, const TestEntry* b) { return a->name < b->name; });
  selection.filtered_out = entries.size() - selection.entries.size();
  // Searches all entries, not just the selected ones, so a filter whose matches were all skipped
  // is not listed as unmatched.
  for (const std::string& filter : options.filters) {
    if (std::none_of(entries.begin(), entries.end(), [&](const TestEntry& e) {
          return contains(e.name, filter, options.exact);
        })) {
      selection.unmatched.push_back(filter);
    }
  }
  return selection;
}

bool skipped_as_ignored(const TestEntry& entry, const Options& options) {
  return entry.ignored && options.ignored == IgnoredMode::skip;
}

void shuffle_entries(std::vector<const TestEntry*>& entries, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  // With 3 entries, the last place draws from indices 0 to 2, then the middle one from 0 to 1;
  // lists of zero or one entry draw nothing.
  for (std::size_t i = entries.size(); i > 1; --i) {
    std::swap(entries[i - 1], entries[generator() % i]);
  }
}

std::uint64_t fresh_seed() {
  std::random_device device;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  return now ^ (static_cast<std::uint64_t>(device()) << 32 | device());
}

}  // namespace zell::harness
