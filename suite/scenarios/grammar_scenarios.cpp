// The hidden psyche wrapper keeps accepting the argument vector of older releases.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "scenarios/scenario.h"

namespace zell::scenarios {

namespace {

// Parses `argv` and returns its `_psyche-wrapper` fields; a parse error stops the scenario with
// `expectation` and the error.
cli::Commands::PsycheWrapper parse_wrapper(const std::vector<std::string>& argv,
                                           std::string_view expectation) {
  const cli::ParseResult parsed = cli::Cli::parse_args(argv);
  if (!parsed) harness::fail(std::string(expectation) + ": " + cli::debug_string(parsed.error()));
  // No command at all and a command of another kind both end as a null pointer, and so in the one
  // failure below.
  const auto* wrapper =
      parsed->command ? parsed->command->get_if<cli::Commands::PsycheWrapper>() : nullptr;
  if (wrapper == nullptr) {
    harness::fail("expected Commands::PsycheWrapper, got " + cli::debug_string(parsed->command));
  }
  // Returned as a copy: the pointer leads into `parsed`, which ends with this function.
  return *wrapper;
}

// Checks the four fields that both argument vectors share; pulse_psyche is left to the scenario,
// since its expected value differs between the two.
void require_wrapper_fields(const cli::Commands::PsycheWrapper& wrapper) {
  harness::require_eq(wrapper.self_id, std::string("brask"));
  harness::require_eq(wrapper.period, std::uint64_t{480});
  harness::require_eq(wrapper.gen, std::uint32_t{30});
  harness::require_eq(wrapper.session_name, std::string("brask-session"));
}

}  // namespace

// The counts in the messages include `_psyche-wrapper` but not the program name: five is the
// subcommand and four values, and the sixth is pulse_psyche.
ZELL_SCENARIO(psyche_wrapper_5arg_argv_backward_compat) {
  const auto legacy = parse_wrapper(
      {"zell", "_psyche-wrapper", "brask", "480", "30", "brask-session"},
      "5-arg legacy argv must still parse against the current grammar");
  require_wrapper_fields(legacy);
  harness::require_eq(legacy.pulse_psyche, std::string("0"),
                      "5-arg argv must default pulse_psyche to \"0\" (legacy v1.11.8 behaviour)");

  // The sixth argument is "1" and not the default "0", so a parser that accepts it but drops its
  // value fails here.
  const auto current = parse_wrapper(
      {"zell", "_psyche-wrapper", "brask", "480", "30", "brask-session", "1"},
      "6-arg argv must keep parsing the same way");
  require_wrapper_fields(current);
  harness::require_eq(current.pulse_psyche, std::string("1"),
                      "explicit 6-arg pulse_psyche=\"1\" must survive parse unchanged");
}

}  // namespace zell::scenarios
