// Which entries a run takes and in what order: the filters and skips (whole names with --exact),
// --ignored / --include-ignored, name order, and the order a shuffle seed draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "harness/options.h"
#include "harness/types.h"

namespace zell::harness {

struct Selection {
  std::vector<const TestEntry*> entries;  // in name order
  std::size_t filtered_out = 0;           // entries the options left out
  std::vector<std::string> unmatched;     // the filters that match no entry's name
};

Selection select_entries(std::span<const TestEntry> entries, const Options& options);

// Whether a run with `options` reports `entry` as ignored instead of running it, for being
// ignored (with --bench alone every entry is reported ignored as well; see Options::run_tests).
bool skipped_as_ignored(const TestEntry& entry, const Options& options);

// The order drawn from `seed`: a Fisher-Yates shuffle over a fully specified generator, so the
// same seed gives the same order on every platform and standard library.
void shuffle_entries(std::vector<const TestEntry*>& entries, std::uint64_t seed);

// A seed for --shuffle without --shuffle-seed.
std::uint64_t fresh_seed();

}  // namespace zell::harness
