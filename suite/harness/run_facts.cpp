/*
 * Asks the suite's optional callback for its facts, turning a std::exception into a line of text,
 * and either returns them or an interrupt, or writes their line to standard error.
 */
#include "harness/run_facts.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "harness/reporters/human_report.h"
#include "runner/interrupt.h"

namespace zell::harness {

RunFacts ask_facts(const SuiteInfo& suite) {
  if (!suite.facts) return {};
  try {
    return suite.facts();
  } catch (const std::exception& e) {
    return RunFacts{std::string("cannot say what this run tests: ") + e.what(), {}};
  }
}

base::Expected<RunFacts, Interrupt> ask_facts_for_help(const SuiteInfo& suite) {
  std::mutex mutex;
  std::optional<Interrupt> interrupted;
  RunFacts facts;
  {
    // The watch lives only in this block, so it is destroyed before the outcome is chosen below.
    InterruptWatch watch([&](const Interrupt& what) {
      runner::interrupt_runs();
      const std::lock_guard lock(mutex);
      if (!interrupted) interrupted = what;
    });
    facts = ask_facts(suite);
  }
  const std::lock_guard lock(mutex);
  // An interrupt wins even if facts came back, as they may only be the error line from a cut-short
  // asking.
  if (interrupted) return *interrupted;
  return facts;
}

std::string facts_line(const RunFacts& facts) {
  std::string line;
  // A newline left by terminal_safe becomes a backslash and an n, so three characters can become
  // four.
  for (const char c : terminal_safe(facts.line)) {
    if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line + "\n";
}

void say_what_runs(const RunFacts& facts) {
  // Without this, empty facts would still print a bare newline.
  if (facts.line.empty()) return;
  const std::string line = facts_line(facts);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zell::harness
