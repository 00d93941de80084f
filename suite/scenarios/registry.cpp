/*
 * Builds the table of scenarios the harness sees. Each listed name expands to a call of its
 * generated entry function, which uses make_entry to record where the name stands in the source.
 * Cross-version entries are derived from that first set, so they are added after it, and one sort
 * then orders both together. The first call of registry() does this work; later calls return a
 * view of the same vector.
 */
#include "scenarios/registry.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/builds.h"
#include "harness/failure.h"
#include "scenarios/paired_scenarios.h"
#include "scenarios/scenario.h"

namespace zell::scenarios {

harness::TestEntry make_entry(std::string_view name, void (*body)(), const char* file,
                              unsigned line, std::optional<std::string_view> ignore_reason) {
  // Reported as a failure's place is: relative to the source tree.
  const std::string_view source = harness::source_relative(file);
  // The name follows `ZELL_SCENARIO(` or `ZELL_IGNORED_SCENARIO(` at the start of the line.
  const std::uint32_t column = ignore_reason ? 23 : 15;
  // Columns count from 1 and the end is exclusive: a plain scenario with a 10-character name spans
  // 15 to 25.
  return harness::TestEntry{
      .name = name,
      .ignored = ignore_reason.has_value(),
      .ignore_reason = ignore_reason,
      .source_file = source,
      .start_line = line,
      .start_column = column,
      .end_line = line,
      .end_column = column + static_cast<std::uint32_t>(name.size()),
      .body = body,
  };
}

std::span<const harness::TestEntry> registry() {
  static const std::vector<harness::TestEntry> entries = [] {
#define ZELL_ENTRY(name) registered::name##_entry(),
    std::vector<harness::TestEntry> all{ZELL_SCENARIOS(ZELL_ENTRY)};
#undef ZELL_ENTRY
    std::vector<harness::TestEntry> cross = cross_version_entries(all, fixtures::peer_cli_paths());
    all.insert(all.end(), cross.begin(), cross.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return all;
  }();
  return entries;
}

}  // namespace zell::scenarios
