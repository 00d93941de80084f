// Scenarios of a run that is itself a handoff child (ZELL_HANDOFF_CHILD=1): it defers instead of
// relaying, leaves inboxes alone and is exempt from the duplicate-listener guard.
#include <chrono>
#include <filesystem>
#include <source_location>
#include <string>

#include "handoff/contract.h"
#include "scenarios/paired_scenarios.h"
#include "scenarios/scenario.h"
#include "fixtures/fixtures.h"

namespace zell::scenarios {

namespace {

namespace fs = std::filesystem;

// Builds the command without running it, so that each scenario can add its switches and time limit
// before output(). The arguments hold no `--setup`, which the inbox scenario relies on when it
// expects messages to survive. `program` is the CLI under test unless a paired scenario passes the
// build that is to run.
fixtures::CliCommand listen_once(const fs::path& home, std::string_view id,
                                 std::string_view pulse_interval,
                                 const fs::path& program = fixtures::cli_under_test_path()) {
  fixtures::CliCommand command = fixtures::cli_command(home, program);
  command.arg("poll").arg(id).arg("listen").arg("--once").arg("--pulse-interval").arg(pulse_interval);
  return command;
}

// Requires the message `name` of `inbox` to be what the scenario wrote: a regular file with
// exactly those bytes, read without following a link and within the suite's bound.
void require_kept_whole(const fs::path& inbox, std::string_view name, std::string_view bytes,
                        std::source_location caller = std::source_location::current()) {
  const fixtures::LeftFile left = fixtures::read_left_file(inbox / name);
  // Both halves must hold: a link whose target has the right bytes fails, and so does a regular
  // file that was cut short. `caller` defaults to the place of the call, so the failure points at
  // the scenario's line and not at this helper.
  harness::require(left.kind == fixtures::LeftFile::Kind::regular && left.bytes == bytes,
                   "inbox/" + std::string(name) +
                       " must be kept whole by the handoff child: expected a regular file "
                       "holding " +
                       harness::quoted(bytes) + " (" + std::to_string(bytes.size()) +
                       " bytes), found " + fixtures::describe(left),
                   caller);
}

}  // namespace

// Runs the same poll against two homes seeded alike, and only the second run has the handoff child
// switch set. The first is the control: without it, a guard that never fires would also leave
// DUPLICATE out of the second run's output and the scenario would pass for nothing.
ZELL_SCENARIO(handoff_child_env_bypasses_duplicate_guard) {
  constexpr std::string_view kId = "dup-bypass-test";

  const auto sandbox_a = fixtures::make_sandbox();
  fixtures::seed_listener_perch(sandbox_a.path(), kId);
  const auto control = listen_once(sandbox_a.path(), kId, "2")
                           .expecting("the duplicate-listener refusal: DUPLICATE and exit code 1")
                           .output();
  if (!control)
    harness::fail(fixtures::run_failure("failed to run control zell poll", control.error()));
  const std::string control_err = fixtures::lossy_text(control->stderr_bytes);
  harness::require(fixtures::contains(control_err, contract::kDuplicateMarker),
                   "control run must emit DUPLICATE (validates guard works); got: " +
                       fixtures::excerpt(control_err));
  harness::require_eq(control->exit_code, contract::kDuplicateExitCode,
                      "control run must exit 1 on DUPLICATE");

  // A second home, so that nothing the control run left behind can change how the duplicate guard
  // judges this one.
  const auto sandbox_b = fixtures::make_sandbox();
  fixtures::seed_listener_perch(sandbox_b.path(), kId);
  const auto bypass = listen_once(sandbox_b.path(), kId, "2")
                          .env(contract::kHandoffChildVar, contract::kSwitchOn)
                          .expecting("a poll exempt from the duplicate-listener guard")
                          .output();
  if (!bypass) harness::fail(fixtures::run_failure("failed to run fix zell poll", bypass.error()));
  const std::string bypass_err = fixtures::lossy_text(bypass->stderr_bytes);
  fixtures::require_absent(*bypass, fixtures::Stream::err, contract::kDuplicateMarker,
                           "with ZELL_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: " +
                               fixtures::excerpt(bypass_err));
  // Rules out only the refusal's exit code. How the poll ends once it is past the guard is not
  // judged here, so any other code passes.
  harness::require_ne(
      bypass->exit_code, contract::kDuplicateExitCode,
      "with bypass, exit must not be 1 (DUPLICATE); got code=" + fixtures::exit_text(*bypass) +
          " stderr=" + fixtures::excerpt(bypass_err));
}

// Puts two messages in a seeded perch, runs one poll as a handoff child and requires both to be
// there afterwards, unchanged.
ZELL_SCENARIO(handoff_child_does_not_wipe_inbox) {
  constexpr std::string_view kId = "inbox-preserve-test";
  constexpr std::string_view kFoo = "hello from foo";
  constexpr std::string_view kBar = "hello from bar";

  const auto sandbox = fixtures::make_sandbox();
  const fs::path perch = fixtures::seed_listener_perch(sandbox.path(), kId);
  fixtures::write_file(perch / "inbox" / "foo.msg", kFoo);
  fixtures::write_file(perch / "inbox" / "bar.msg", kBar);

  const auto run = listen_once(sandbox.path(), kId, "2")
                       .env(contract::kHandoffChildVar, contract::kSwitchOn)
                       .expecting("a poll that leaves the inbox alone and does not exit 1")
                       .output();
  if (!run) harness::fail(fixtures::run_failure("failed to run zell poll", run.error()));
  const std::string err = fixtures::lossy_text(run->stderr_bytes);
  // Comes before the looks at the inbox: a poll that the duplicate guard turned away would leave
  // the messages alone too, and the checks below would then say nothing about a handoff child.
  harness::require_ne(
      run->exit_code, 1,
      "exit code must not be 1 — bypass may have failed; stderr: " + fixtures::excerpt(err));
  // Existence is checked first, so a wiped message is reported as such; the comparison of contents
  // further down reports one that is present but altered.
  harness::require(fixtures::exists(perch / "inbox" / "foo.msg"),
                   "inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
  harness::require(fixtures::exists(perch / "inbox" / "bar.msg"),
                   "inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
  // Kept means kept whole: a child that empties a message, rewrites it or puts a link in its
  // place has lost it all the same.
  require_kept_whole(perch / "inbox", "foo.msg", kFoo);
  require_kept_whole(perch / "inbox", "bar.msg", kBar);
}

// Starts `builds.running` as a handoff child while the manifest names a directory that holds
// `builds.installed`, so that a handoff is pending. The run must then exit with the defer code,
// write the bubble marker for its id and start no relay. Other scenarios pass two different
// builds, so nothing here may assume that the two roles are the same program.
void child_defers_with_handoff_pending(const fixtures::Builds& builds) {
  constexpr std::string_view kId = "fix-d-defer-test";

  const fixtures::InstallDir install_dir = fixtures::make_install_dir();
  fixtures::stage_binary(install_dir.path(), builds.installed);
  // The install directory has to exist first, because the manifest text given to the sandbox names
  // its path.
  const auto sandbox = fixtures::make_sandbox(fixtures::write_plugin_manifest(install_dir.path()));
  fixtures::seed_listener_perch(sandbox.path(), kId);

  // The trampoline guard keeps the running build from forwarding to the installed one, so the exit
  // code and output are its own. The handoff child switch is what makes it defer. The time limit
  // ends a child that goes on listening instead.
  const auto run = listen_once(sandbox.path(), kId, "10", builds.running)
                       .env(contract::kHandoffChildVar, contract::kSwitchOn)
                       .env(contract::kTrampolineGuardVar, contract::kSwitchOn)
                       .timeout(std::chrono::seconds(20))
                       .expecting("exit code 42 and the bubble marker, with no stdio relay")
                       .output();
  if (!run) harness::fail(fixtures::run_failure("failed to run zell poll", run.error()));
  const std::string err = fixtures::lossy_text(run->stderr_bytes);
  const std::string out = fixtures::lossy_text(run->stdout_bytes);

  // Judged before the markers, with both streams in the message, since a wrong code is the
  // broadest sign that the child took another path.
  harness::require_eq(
      run->exit_code, contract::HANDOFF_DEFER_EXIT_CODE,
      "Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code=" +
          fixtures::exit_text(*run) + " stderr=" + fixtures::excerpt(err) +
          " stdout=" + fixtures::excerpt(out));

  // The id follows the marker directly, with nothing between, so a marker written for another id
  // does not match.
  const std::string bubble = std::string(contract::kBubbleMarker) + std::string(kId);
  harness::require(fixtures::contains(err, bubble),
                   "Fix D: stderr must contain '" + bubble + "'; got: " + fixtures::excerpt(err));

  // The exit code alone would not show this: a child could start a relay of its own and still exit
  // with 42.
  const std::string relay = fixtures::relay_marker(kId);
  fixtures::require_absent(
      *run, fixtures::Stream::err, relay,
      "Fix D: stderr MUST NOT contain stdio-relay '" + relay +
          "'; that would indicate the handoff-child wrongly spawned its own relay "
          "child. Got: " +
          err);
}

// cross_version_entries() looks this scenario up by name, so a new name here must also go into its
// table, or building the cross-version entries throws.
ZELL_SCENARIO(handoff_child_defers_via_sentinel_exit_code) {
  child_defers_with_handoff_pending(fixtures::same_build());
}

ZELL_IGNORED_SCENARIO(chain_root_still_uses_stdio_relay,
                      "negative-control: long-running subprocess fixture deferred; positive "
                      "assertion in handoff_child_defers_via_sentinel_exit_code") {}

}  // namespace zell::scenarios
