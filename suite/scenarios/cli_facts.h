// What a run of the suite tests, for its reports: the CLI under test's path and its own word on
// its version.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "harness/harness.h"

namespace zell::scenarios {

// How long the CLI under test has to answer `--version`. It is asked before the run, so a tool
// that does not answer delays the run by this much and is still run.
inline constexpr std::chrono::seconds kVersionAnswerTime{1};

// The longest version line the reports carry; a longer one is cut and ends with "…".
inline constexpr std::size_t kVersionLineLimit = 200;

// Report property names; a peer's are "peer<N>", "peer<N>_version" and "peer<N>_no_version".
inline constexpr const char* kCliProperty = "cli_under_test";
inline constexpr const char* kVersionProperty = "cli_under_test_version";
inline constexpr const char* kNoVersionProperty = "cli_under_test_no_version";

// The first line of a `--version` answer's standard output that holds more than blanks, without
// its line end and its blanks at either end.
std::string_view version_line(std::string_view out);

// Runs `--version` of `cli` under a name of its own (its file name in a temporary directory: a
// hard link on POSIX where possible, else a copy), so that a build that replaces its own file, as
// a self-update does, replaces that name and never the file under test; with the trampoline guard
// set and the caller's switches scrubbed, so the answer is this executable's own and never an
// installed copy's; for at most `answer_time`. The facts: the path (kCliProperty) and, when the
// tool exited 0 with a line on standard output, that line (kVersionProperty); otherwise why there
// is none (kNoVersionProperty). The line for people says the same.
harness::RunFacts describe_cli(const std::filesystem::path& cli,
                               std::chrono::milliseconds answer_time = kVersionAnswerTime);

// The name the peer at `index` (from 0) goes by in the reports and in the cross-version
// scenarios' names: "peer1", "peer2", ...
std::string peer_name(std::size_t index);

// The same for the CLI under test and then each peer, peer<N> in order: the properties above
// and their lines joined by "; " ("...; peer1: PATH (--version: ...)").
harness::RunFacts describe_builds(const std::filesystem::path& cli,
                                  std::span<const std::filesystem::path> peers,
                                  std::chrono::milliseconds answer_time = kVersionAnswerTime);

// Done when every peer can be run, or the message that names the first that cannot (missing,
// not a program): the cross-version scenarios would fail for the want of it, not the tool's.
base::Expected<void, std::string> check_peers(
    std::span<const std::filesystem::path> peers,
    std::chrono::milliseconds answer_time = kVersionAnswerTime);

// What identifies the contents of the file at `cli`: its size and a 64-bit hash of its bytes
// ("10135680 bytes, hash 0123456789abcdef"), or why it cannot be read ("unreadable: ...").
std::string cli_fingerprint(const std::filesystem::path& cli);

// The file under test across a run: its fingerprint when the run starts (before the probe) and
// when it ends. A file that differs at the end (a self-update rewrote it, or it was rebuilt) has
// had later scenarios test another program: the run fails as a whole, naming it.
class CliFileWatch {
 public:
  explicit CliFileWatch(std::filesystem::path cli) : cli_(std::move(cli)) {}
  void take_start();
  // The run's reason to fail, when the file is not what it was at the start; none otherwise
  // (also when the start was never taken).
  std::optional<std::string> change() const;

 private:
  std::filesystem::path cli_;
  std::optional<std::string> start_;
};

}  // namespace zell::scenarios
