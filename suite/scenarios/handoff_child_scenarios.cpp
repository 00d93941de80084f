// Scenarios of a run that is itself a handoff child (ZELL_HANDOFF_CHILD=1): it defers instead of
// relaying, leaves inboxes alone and is exempt from the duplicate-listener guard.
#include <chrono>
#include <filesystem>
#include <string>

#include "handoff/contract.h"
#include "scenarios/scenario.h"
#include "fixtures/fixtures.h"

namespace zell::scenarios {

namespace {

namespace fs = std::filesystem;

// Builds the command without running it, so that each scenario can add its environment, time limit
// and expectation before `output()` starts it.
test::CliCommand listen_once(const fs::path& home, std::string_view id,
                             std::string_view pulse_interval) {
  test::CliCommand command = test::cli_command(home);
  command.arg("poll").arg(id).arg("listen").arg("--once").arg("--pulse-interval").arg(pulse_interval);
  return command;
}

}  // namespace

// Polls two perches seeded alike, and the second poll adds only ZELL_HANDOFF_CHILD. The control
// run comes first because a missing DUPLICATE proves an exemption only if the guard does refuse
// the same setup without the variable.
ZELL_SCENARIO(handoff_child_env_bypasses_duplicate_guard) {
  constexpr std::string_view kId = "dup-bypass-test";

  const auto sandbox_a = test::make_sandbox();
  test::seed_listener_perch(sandbox_a.path(), kId);
  const auto control = listen_once(sandbox_a.path(), kId, "2")
                           .expecting("the duplicate-listener refusal: DUPLICATE and exit code 1")
                           .output();
  if (!control) test::fail(test::run_failure("failed to run control zell poll", control.error()));
  const std::string control_err = test::lossy_text(control->stderr_bytes);
  test::require(test::contains(control_err, contract::kDuplicateMarker),
                "control run must emit DUPLICATE (validates guard works); got: " +
                    test::excerpt(control_err));
  test::require_eq(control->exit_code, contract::kDuplicateExitCode,
                   "control run must exit 1 on DUPLICATE");

  // A second sandbox keeps whatever the control run left in the first one from deciding how this
  // poll ends.
  const auto sandbox_b = test::make_sandbox();
  test::seed_listener_perch(sandbox_b.path(), kId);
  const auto bypass = listen_once(sandbox_b.path(), kId, "2")
                          .env(contract::kHandoffChildVar, contract::kSwitchOn)
                          .expecting("a poll exempt from the duplicate-listener guard")
                          .output();
  if (!bypass) test::fail(test::run_failure("failed to run fix zell poll", bypass.error()));
  const std::string bypass_err = test::lossy_text(bypass->stderr_bytes);
  test::require_absent(
      *bypass, test::Stream::err, contract::kDuplicateMarker,
      "with ZELL_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: " + test::excerpt(bypass_err));
  // Only the refusal's code is ruled out, so another code, such as the deferral's 42, passes here.
  // The exact code is the subject of handoff_child_defers_via_sentinel_exit_code.
  test::require_ne(bypass->exit_code, contract::kDuplicateExitCode,
                   "with bypass, exit must not be 1 (DUPLICATE); got code=" +
                       test::exit_text(*bypass) + " stderr=" + test::excerpt(bypass_err));
}

ZELL_SCENARIO(handoff_child_does_not_wipe_inbox) {
  constexpr std::string_view kId = "inbox-preserve-test";

  const auto sandbox = test::make_sandbox();
  const fs::path perch = test::seed_listener_perch(sandbox.path(), kId);
  // Both messages go into the inbox of the perch that the poll is about to listen on, so a poll
  // that clears its inbox at start would delete them.
  test::write_file(perch / "inbox" / "foo.msg", "hello from foo");
  test::write_file(perch / "inbox" / "bar.msg", "hello from bar");

  const auto run = listen_once(sandbox.path(), kId, "2")
                       .env(contract::kHandoffChildVar, contract::kSwitchOn)
                       .expecting("a poll that leaves the inbox alone and does not exit 1")
                       .output();
  if (!run) test::fail(test::run_failure("failed to run zell poll", run.error()));
  const std::string err = test::lossy_text(run->stderr_bytes);
  // This has to hold before the files mean anything: a poll turned away by the duplicate guard
  // exits 1 and could leave the inbox untouched for that reason alone.
  test::require_ne(
      run->exit_code, 1,
      "exit code must not be 1 — bypass may have failed; stderr: " + test::excerpt(err));
  // Presence is what counts here; the contents of the two messages are not compared.
  test::require(test::exists(perch / "inbox" / "foo.msg"),
                "inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
  test::require(test::exists(perch / "inbox" / "bar.msg"),
                "inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
}

// Gives the poll an installed copy that it could hand over to, then checks three signs of a
// deferral: the exit code, the bubble marker for this id, and no relay marker for it.
ZELL_SCENARIO(handoff_child_defers_via_sentinel_exit_code) {
  constexpr std::string_view kId = "fix-d-defer-test";

  const test::InstallDir install_dir = test::make_install_dir();
  test::stage_cli_binary(install_dir.path());
  // The manifest text names the install directory, so that directory is created and filled first.
  // It is also declared before the sandbox, which keeps it in scope until the poll has ended.
  const auto sandbox = test::make_sandbox(test::write_plugin_manifest(install_dir.path()));
  test::seed_listener_perch(sandbox.path(), kId);

  // Two switches are set for different reasons. The handoff child variable asks for the deferral,
  // while the trampoline guard keeps the executable under test from passing the call to the staged
  // copy, so the exit code is its own. The 20 second limit bounds a poll that goes on listening or
  // relaying instead of deferring.
  const auto run = listen_once(sandbox.path(), kId, "10")
                       .env(contract::kHandoffChildVar, contract::kSwitchOn)
                       .env(contract::kTrampolineGuardVar, contract::kSwitchOn)
                       .timeout(std::chrono::seconds(20))
                       .expecting("exit code 42 and the bubble marker, with no stdio relay")
                       .output();
  if (!run) test::fail(test::run_failure("failed to run zell poll", run.error()));
  const std::string err = test::lossy_text(run->stderr_bytes);
  const std::string out = test::lossy_text(run->stdout_bytes);

  // The exit code is judged first and its message quotes both streams, because a wrong code is
  // best explained by what the tool printed.
  test::require_eq(run->exit_code, contract::HANDOFF_DEFER_EXIT_CODE,
                   "Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code=" +
                       test::exit_text(*run) + " stderr=" + test::excerpt(err) +
                       " stdout=" + test::excerpt(out));

  // The id follows the marker directly, with nothing added between, so the text searched for ends
  // in "fix-d-defer-test" and a marker for another id does not satisfy the check.
  const std::string bubble = std::string(contract::kBubbleMarker) + std::string(kId);
  test::require(test::contains(err, bubble),
                "Fix D: stderr must contain '" + bubble + "'; got: " + test::excerpt(err));

  const std::string relay = test::relay_marker(kId);
  // The failure message carries stderr in full, not an excerpt, so the relay line can be found
  // wherever it stands.
  test::require_absent(*run, test::Stream::err, relay,
                "Fix D: stderr MUST NOT contain stdio-relay '" + relay +
                    "'; that would indicate the handoff-child wrongly spawned its own relay "
                    "child. Got: " +
                    err);
}

// The body is empty, so this entry asserts nothing; it keeps the uncovered case and its reason on
// record.
ZELL_IGNORED_SCENARIO(chain_root_still_uses_stdio_relay,
                      "negative-control: long-running subprocess fixture deferred; positive "
                      "assertion in handoff_child_defers_via_sentinel_exit_code") {}

}  // namespace zell::scenarios
