// --list: the selected entries in the listing of the format's reporter, in place of a run.
#pragma once

#include <span>

#include "harness/options.h"
#include "harness/types.h"

namespace zell::harness {

// Lists `entries` (selected, in name order) on standard output, and in the log file as well when
// there is one. Returns the exit status: 0, or kFailedRunExitStatus when the listing could not
// be written to either.
int list_entries(std::span<const TestEntry* const> entries, const Options& options);

}  // namespace zell::harness
