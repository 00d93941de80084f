// A run of the selected entries: its reporters (standard output and the log file), the workers,
// the interrupt watch around them, and the exit status it ends with.
#pragma once

#include "harness/options.h"
#include "harness/selection.h"
#include "harness/types.h"

namespace zell::harness {

// Runs `selection` and returns the exit status for the process (or ends the process itself when
// workers did not stop in time after an interrupt).
int run_selected(Selection selection, const Options& options, const SuiteInfo& suite);

}  // namespace zell::harness
