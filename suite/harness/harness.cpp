#include "harness/harness.h"

#include "harness/output_capture.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "harness/discovery.h"
#include "harness/interrupt_watch.h"
#include "harness/options.h"
#include "harness/report_files.h"
#include "harness/run_selected.h"
#include "harness/run_facts.h"
#include "harness/selection.h"
#include "harness/terminal.h"
#include "text/quote.h"

namespace zell::harness {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // Unset gives nullopt, while a variable set to nothing gives an empty string, so the option
  // parser can tell them apart.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

OptionVariables option_variables() {
  return {environment("RUST_TEST_TIME_INTEGRATION"), environment("RUST_TEST_THREADS"),
          environment("RUST_TEST_NOCAPTURE")};
}

// "error: MESSAGE; try "PROGRAM --help" for the options" on standard error; returns
// kFailedRunExitStatus.
int refuse(const OptionsError& error, const std::string& program) {
  const std::string line = "error: " + error.message + "; try " +
                           text::quoted(std::string_view(program + " --help")) +
                           " for the options\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return kFailedRunExitStatus;
}

// The usage text, and after it the line of what the run would test.
int show_help(const std::string& program, const SuiteInfo& suite) {
  const auto facts = ask_facts_for_help(suite);
  if (!facts) return facts.error().exit_status;
  std::string text = usage_text(program);
  if (!facts->line.empty()) text += "\n" + facts_line(*facts);
  return write_standard_output(text);
}

}  // namespace

int run_tests(std::span<const std::string> args, std::span<const TestEntry> entries,
              const SuiteInfo& suite) {
  use_binary_output();
  ignore_broken_pipe_signal();
  const std::string program = args.empty() ? suite.name : args[0];
  set_rerun_program(program);
  const auto parsed = parse_options(args, option_variables());
  if (!parsed) return refuse(parsed.error(), program);
  const Options& options = *parsed;
  if (options.help) return show_help(program, suite);
  Selection selection = select_entries(entries, options);
  if (options.list) return list_entries(selection.entries, options);
  return run_selected(std::move(selection), options, suite);
}

}  // namespace zell::harness
