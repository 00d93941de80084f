// What the suite says a run tests (SuiteInfo::facts): asked once, by a run or --help, with an
// interrupt stopping whatever the asking runs.
#pragma once

#include <string>

#include "base/expected.h"
#include "harness/interrupt_watch.h"
#include "harness/types.h"

namespace zell::harness {

// The suite's facts; when asking them throws, a line that says so.
RunFacts ask_facts(const SuiteInfo& suite);

// The facts for --help, asked under an interrupt watch of their own, or the interrupt that came
// first.
base::Expected<RunFacts, Interrupt> ask_facts_for_help(const SuiteInfo& suite);

// The facts' line for a terminal, on one line whatever it holds, with its newline.
std::string facts_line(const RunFacts& facts);

// The facts' line on standard error, before the run; the run's report is on standard output.
void say_what_runs(const RunFacts& facts);

}  // namespace zell::harness
