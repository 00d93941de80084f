// Staging and running the CLI under test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handoff/contract.h"
#include "platform/process.h"

namespace zell::test {

// Runs started without a time-out end after this long, as a failure of the run, so that a tool
// that hangs fails its scenario instead of the whole suite.
inline constexpr std::chrono::milliseconds kUnboundedRunCap{std::chrono::minutes(2)};

// One finished run. (The streams are not named stdout/stderr: those are macros of <cstdio>.)
// Each stream keeps at most the run's capture limit (platform::kDefaultCaptureLimit, 16 MiB,
// unless the command sets another); a stream that wrote more keeps its first bytes followed by
// the note "\n[output truncated after N bytes; M more bytes dropped]", and counts the dropped
// bytes in `stdout_dropped` / `stderr_dropped`.
struct CapturedRun {
  std::int32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The run's own time-out, when it ended the child (exit_code is then 1).
  std::optional<std::chrono::milliseconds> timed_out_after;
  std::uint64_t stdout_dropped = 0;
  std::uint64_t stderr_dropped = 0;
};

// A duration as messages write it: "20 s", "1.5 s", "0.25 s".
std::string seconds_text(std::chrono::milliseconds duration);

// The exit code as messages quote it: "42", or "none (timed out after 20 s)" for a run that its
// own time-out ended.
std::string exit_text(const CapturedRun& run);

// Variables of the caller's environment that never reach the CLI under test: the contract's
// switches and the session the tool reads. A run gets one only when it sets it itself.
inline constexpr std::string_view kScrubbedVariables[] = {
    contract::kTrampolineGuardVar, contract::kHandoffChildVar, contract::kUnderWrapperVar,
    contract::kSessionIdVar};

// A prepared run of the CLI under test.
class CliCommand {
 public:
  explicit CliCommand(std::filesystem::path program) : program_(std::move(program)) {}

  // Appends one argument; it reaches the child unchanged.
  CliCommand& arg(std::string_view value);
  // Sets a variable of the child's environment; a later setting of a name replaces an earlier.
  CliCommand& env(std::string_view name, std::string_view value);
  // After this long the child is terminated and the run reports exit code 1.
  CliCommand& timeout(std::chrono::milliseconds limit);
  // Keeps at most `bytes` of each stream (platform::kDefaultCaptureLimit by default).
  CliCommand& capture_limit(std::size_t bytes);

  // Runs the child to its end, in the caller's environment less kScrubbedVariables, with the
  // variables set by env() on top. The error names why it could not be started or waited for; a
  // run without a time-out that is still going after kUnboundedRunCap is such an error too.
  // A reader thread that cannot be created stops the scenario with the system's description.
  platform::Expected<CapturedRun> output() const;

  const std::filesystem::path& program() const noexcept { return program_; }
  const std::vector<std::string>& args() const noexcept { return args_; }
  const std::vector<std::pair<std::string, std::string>>& env_overrides() const noexcept {
    return env_;
  }
  std::optional<std::chrono::milliseconds> time_limit() const noexcept { return timeout_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::size_t capture_limit_ = platform::kDefaultCaptureLimit;
};

// A run of the CLI under test with HOME and USERPROFILE set to `home` and KIV_HOME to
// `home/.kiv`, each as the path's own bytes (WTF-8 on Windows), whether or not they are UTF-8;
// no arguments, no time-out.
CliCommand cli_command(const std::filesystem::path& home);

// Copies the CLI under test into `dir` under its own file name, replacing a file of that name,
// and returns the copy's path. A failure stops the scenario with "failed to copy test binary".
std::filesystem::path stage_cli_binary(const std::filesystem::path& dir);

// Runs `live stop {id}` in `home` with a time-out of 10 seconds and ignores whatever happens.
void stop_live_agent(const std::filesystem::path& home, std::string_view id) noexcept;

// The message for a run that could not be started: `what`, then the system's description (which
// names the program when the program itself could not be started).
std::string run_failure(std::string_view what, const platform::ProcessError& error);

}  // namespace zell::test
