// One entry run on the calling thread, with what it prints (through `print`, see failure.h) kept
// with its result instead of written to standard output.
#pragma once

#include <string>
#include <string_view>

#include "harness/reporters/reporter.h"
#include "harness/types.h"

namespace zell::harness {

// Runs `entry`'s body: ok, or failed with the message and location of what it threw. With
// `capture`, its output goes into the result; without, straight to standard output.
// `show_passing` tells the scenario (output_shown()) that its output is shown even if it passes.
TestResult run_captured(const TestEntry& entry, bool capture, bool show_passing);

// The program as it was started (its first argument), which a failed scenario's output names in
// the line that runs just that scenario again: "to run it again: PROGRAM --exact NAME".
void set_rerun_program(std::string_view program);

// "file:line:column" of the entry's declaration.
std::string declared_at(const TestEntry& entry);

}  // namespace zell::harness
