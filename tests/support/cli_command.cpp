/*
 * Collects the arguments, environment and limits for one child process, runs it, and turns the
 * result into a CapturedRun. The setters only record values and return the same object for
 * chaining. output() is const and copies those values into a fresh ProcessSpec, so one command can
 * be run more than once. cli_command() hands out a command already tied to a scenario's home, and
 * stop_live_agent() builds on it.
 */
#include "support/cli_command.h"

#include <new>
#include <system_error>

#include "handoff/contract.h"
#include "harness/check.h"
#include "platform/file_copy.h"
#include "support/cli_under_test.h"
#include "support/text.h"

namespace zell::test {

CliCommand& CliCommand::arg(std::string_view value) {
  args_.emplace_back(value);
  return *this;
}

CliCommand& CliCommand::env(std::string_view name, std::string_view value) {
  // A name is held at most once: setting it again replaces the value in place, so a scenario can
  // override what cli_command() set. Names are compared case-sensitively.
  for (auto& entry : env_) {
    if (entry.first == name) {
      entry.second = value;
      return *this;
    }
  }
  env_.emplace_back(name, value);
  return *this;
}

CliCommand& CliCommand::timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}

CliCommand& CliCommand::capture_limit(std::size_t bytes) {
  capture_limit_ = bytes;
  return *this;
}

namespace {

void note_truncation(std::string& bytes, std::uint64_t dropped) {
  if (dropped == 0) return;
  try {
    // The right-hand side is built before the append, so size() still counts only the captured
    // bytes. Afterwards the string is longer than what the child wrote.
    bytes += "\n[output truncated after " + std::to_string(bytes.size()) + " bytes; " +
             std::to_string(dropped) + " more bytes dropped]";
  } catch (const std::bad_alloc&) {
    // No room for the note: the counts in CapturedRun still tell.
  }
}

}  // namespace

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(rest < 0 ? -rest : rest);
    // Leading zeros must be restored before trailing ones are trimmed: 1050 ms leaves 50, padded
    // to "050", trimmed to "05", giving "1.05 s". The trimming loop ends because a nonzero rest
    // has a nonzero digit.
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

std::string exit_text(const CapturedRun& run) {
  if (run.timed_out_after)
    return "none (timed out after " + seconds_text(*run.timed_out_after) + ")";
  return std::to_string(run.exit_code);
}

platform::Expected<CapturedRun> CliCommand::output() const {
  platform::ProcessSpec spec;
  spec.program = program_;
  spec.args = args_;
  spec.env_overrides = env_;
  // The switches the tool reads are the scenario's to set: one the caller happens to have
  // exported never reaches the child.
  for (const std::string_view name : kScrubbedVariables) spec.env_removals.emplace_back(name);
  // A command without its own timeout still gets a cap, so a hung child cannot block the scenario
  // forever.
  spec.timeout = timeout_ ? *timeout_ : kUnboundedRunCap;
  spec.capture_limit = capture_limit_;
  auto result = platform::run(spec);
  if (!result) {
    if (result.error().kind == platform::ProcessErrorKind::kThread) {
      fail(result.error().description);
    }
    return result.error();
  }
  // Reaching the cap is an error, whereas reaching a limit the scenario set is an ordinary result,
  // marked by timed_out_after.
  if (result->timed_out && !timeout_) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kUnboundedRunCap);
    return platform::ProcessError{
        platform::ProcessErrorKind::kWait,
        "still running after " + std::to_string(seconds.count()) + " s; terminated"};
  }
  CapturedRun run;
  run.exit_code = static_cast<std::int32_t>(result->exit_code);
  run.stdout_bytes = std::move(result->stdout_bytes);
  run.stderr_bytes = std::move(result->stderr_bytes);
  // timeout_ holds a value here, since a timed-out run without one has already returned above.
  if (result->timed_out) run.timed_out_after = timeout_;
  run.stdout_dropped = result->stdout_dropped;
  run.stderr_dropped = result->stderr_dropped;
  note_truncation(run.stdout_bytes, run.stdout_dropped);
  note_truncation(run.stderr_bytes, run.stderr_dropped);
  return run;
}

CliCommand cli_command(const std::filesystem::path& home) {
  // The paths' own bytes (WTF-8 where paths are wide), never their text: a home whose name is
  // not UTF-8 must still be the home the child gets.
  const std::string home_bytes = text::path_bytes(home);
  CliCommand command(cli_under_test_path());
  command.env(contract::kHomeVar, home_bytes)
      .env(contract::kUserProfileVar, home_bytes)
      .env(contract::kKivHomeVar, text::path_bytes(home / contract::kKivDirName));
  return command;
}

std::filesystem::path stage_cli_binary(const std::filesystem::path& dir) {
  const std::filesystem::path target = dir / cli_under_test_path().filename();
  if (const auto error = platform::copy_executable(cli_under_test_path(), target)) {
    fail("failed to copy test binary: " + error.message());
  }
  return target;
}

// The catch-all is needed because an exception leaving a noexcept function would terminate the
// whole test process. The ten-second limit bounds the wait.
void stop_live_agent(const std::filesystem::path& home, std::string_view id) noexcept {
  try {
    (void)cli_command(home)
        .arg("live")
        .arg("stop")
        .arg(id)
        .timeout(std::chrono::seconds(10))
        .output();
  } catch (...) {
    // Stopping is best effort: the scenario's outcome never depends on it.
  }
}

std::string run_failure(std::string_view what, const platform::ProcessError& error) {
  return std::string(what) + ": " + error.description;
}

}  // namespace zell::test
