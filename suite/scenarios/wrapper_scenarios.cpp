// A psyche poll under a wrapper (ZELL_UNDER_WRAPPER=1): it defers with exit code 2 when a
// handoff is pending, and polls as usual when none is.
#include <chrono>
#include <filesystem>
#include <string>

#include "handoff/contract.h"
#include "scenarios/paired_scenarios.h"
#include "scenarios/scenario.h"
#include "fixtures/fixtures.h"

namespace zell::scenarios {

namespace {

namespace fs = std::filesystem;

// How much sooner than its interval a pulse may come: the grain of the clocks that time it.
constexpr std::chrono::milliseconds kPulseGrain{100};

// Builds the command without running it, so each caller can still add variables and its
// expectation before output(). The interval is text in whole seconds. The wrapper variable is set
// here for both scenarios, which leaves the pending handoff as what decides between deferring and
// polling.
fixtures::CliCommand psyche_listen_once(const fs::path& home, std::string_view id,
                                        std::string_view pulse_interval,
                                        const fs::path& program = fixtures::cli_under_test_path()) {
  fixtures::CliCommand command = fixtures::cli_command(home, program);
  command.env(contract::kUnderWrapperVar, contract::kSwitchOn);
  command.arg("poll").arg(id).arg("listen").arg("--once").arg("--psyche");
  command.arg("--pulse-interval").arg(pulse_interval);
  return command;
}

}  // namespace

// Takes the pair of builds as a parameter: builds.running does the poll, while builds.installed is
// only staged where the manifest points, which is what makes a handoff pending.
void wrapper_defers_with_handoff_pending(const fixtures::Builds& builds) {
  constexpr std::string_view kId = "under-wrap-defer-test";

  const fixtures::InstallDir install_dir = fixtures::make_install_dir();
  fixtures::stage_binary(install_dir.path(), builds.installed);
  const auto sandbox = fixtures::make_sandbox(fixtures::write_plugin_manifest(install_dir.path()));

  // The guard keeps the running build from forwarding to the staged copy, so the exit code and the
  // marker checked below are its own answer.
  const auto run = psyche_listen_once(sandbox.path(), kId, "5", builds.running)
                       .env(contract::kTrampolineGuardVar, contract::kSwitchOn)
                       .expecting("exit code 2 and the defer marker, with no stdio relay")
                       .output();
  if (!run) harness::fail(fixtures::run_failure("failed to run zell poll", run.error()));
  const std::string err = fixtures::lossy_text(run->stderr_bytes);
  const std::string out = fixtures::lossy_text(run->stdout_bytes);

  harness::require_eq(run->exit_code, contract::kWrapperDeferExitCode,
                      "exit code must be 2 for HANDOFF_DEFER; stderr='" + fixtures::excerpt(err) +
                          "' stdout='" + fixtures::excerpt(out) + "'");
  // The marker is matched together with the id, so a defer reported for some other id does not
  // pass.
  const std::string defer = std::string(contract::kDeferMarker) + std::string(kId);
  harness::require(fixtures::contains(err, defer),
                   "stderr must contain '" + defer + "'; got: " + fixtures::excerpt(err));
  // A relay line for this id would mean the poll had begun its normal work instead of deferring.
  const std::string relay = fixtures::relay_marker(kId);
  fixtures::require_absent(
      *run, fixtures::Stream::err, relay,
      "stderr must NOT contain stdio-relay '" + relay + "'; got: " + fixtures::excerpt(err));
}

// One build plays both parts here, the running tool and the installed copy.
ZELL_SCENARIO(under_wrapper_env_causes_exit_2_and_defer_tag) {
  wrapper_defers_with_handoff_pending(fixtures::same_build());
}

ZELL_SCENARIO(under_wrapper_env_without_handoff_polls_normally) {
  constexpr std::string_view kId = "under-wrap-no-handoff-test";
  // Feeds both the command line, as "2", and the time check at the end, so the two cannot drift
  // apart.
  constexpr std::chrono::seconds kPulseInterval{2};

  // No manifest is passed, unlike in the deferring scenario, so this shows that the wrapper
  // variable alone does not cause a defer.
  const auto sandbox = fixtures::make_sandbox();
  const auto run = psyche_listen_once(sandbox.path(), kId, std::to_string(kPulseInterval.count()))
                       .expecting("exit code 0 after PULSE_TRIGGER on stdout, with no defer marker")
                       .output();
  if (!run) harness::fail(fixtures::run_failure("failed to run zell poll", run.error()));
  const std::string err = fixtures::lossy_text(run->stderr_bytes);
  const std::string out = fixtures::lossy_text(run->stdout_bytes);

  harness::require_eq(run->exit_code, 0,
                      "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='" +
                          fixtures::excerpt(err) + "' stdout='" + fixtures::excerpt(out) + "'");
  harness::require(fixtures::contains(out, contract::kPulseTrigger),
                   "stdout must contain PULSE_TRIGGER; got: " + fixtures::excerpt(out));
  // The bare marker is searched for, without an id, so a defer for any id fails the scenario.
  fixtures::require_absent(
      *run, fixtures::Stream::err, contract::kDeferMarker,
      "stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: " +
          fixtures::excerpt(err));
  // The trigger is the pulse's: it comes once the interval has passed, not at once. The run
  // counts from before the tool started, so only a clock's grain is allowed below the interval.
  const std::chrono::milliseconds shortest = kPulseInterval - kPulseGrain;
  // With a 2 s interval and a grain of 100 ms the bound is 1900 ms: a run of 1950 ms passes, one
  // of 1500 ms fails. There is no upper bound here, so a slow machine does not fail this check.
  harness::require(run->took >= shortest,
                   "the poll printed PULSE_TRIGGER and exited after " +
                       fixtures::seconds_text(run->took) + ", before its pulse interval of " +
                       fixtures::seconds_text(kPulseInterval) +
                       " had passed (a pulse waits at least " + fixtures::seconds_text(shortest) +
                       ")");
}

}  // namespace zell::scenarios
