// A small test harness for integration scenarios: a fixed registry of named entries, run in
// parallel by default, with libtest's options, report shapes and exit status (exit_status.h).
// The entry point of a program that runs the harness; the types it takes are in types.h, which
// the harness's own files include instead of this.
#pragma once

#include <span>
#include <string>

#include "harness/exit_status.h"
#include "harness/types.h"

namespace zell::harness {

// Runs the harness over `entries` with the process's arguments (program name first) and returns
// the exit status for the process. Standard output and error write their bytes unchanged from
// here on (binary mode on Windows).
int run_tests(std::span<const std::string> args, std::span<const TestEntry> entries,
              const SuiteInfo& suite);

}  // namespace zell::harness
