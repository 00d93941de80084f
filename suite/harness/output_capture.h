// One entry run on the calling thread, with what it prints (through `print`, see check.h) kept
// with its result instead of written to standard output.
#pragma once

#include <string>

#include "harness/harness.h"
#include "harness/reporter.h"

namespace zell::test {

// Runs `entry`'s body: ok, or failed with the message and location of what it threw. With
// `capture`, its output goes into the result; without, straight to standard output.
TestResult run_captured(const TestEntry& entry, bool capture);

// "file:line:column" of the entry's declaration.
std::string declared_at(const TestEntry& entry);

}  // namespace zell::test
