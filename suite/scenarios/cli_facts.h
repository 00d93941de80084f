// What a run of the suite tests, for its reports: the CLI under test's path and its own word on
// its version.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "harness/harness.h"

namespace zell::scenarios {

// How long the CLI under test has to answer `--version`. It is asked before the run, so a tool
// that does not answer delays the run by this much and is still run.
inline constexpr std::chrono::seconds kVersionAnswerTime{1};

// The longest version line the reports carry; a longer one is cut and ends with "…".
inline constexpr std::size_t kVersionLineLimit = 200;

// Report property names.
inline constexpr const char* kCliProperty = "cli_under_test";
inline constexpr const char* kVersionProperty = "cli_under_test_version";
inline constexpr const char* kNoVersionProperty = "cli_under_test_no_version";

// Runs `cli --version` (with the trampoline guard set and the caller's switches scrubbed, so the
// answer is this executable's own and never an installed copy's) for at most `answer_time`. The facts: the path (kCliProperty) and, when the tool exited 0 with a line
// on standard output, that line (kVersionProperty); otherwise why there is none
// (kNoVersionProperty). The line for people says the same.
// The first line of a `--version` answer's standard output that holds more than blanks, without
// its line end and its blanks at either end.
std::string_view version_line(std::string_view out);

harness::RunFacts describe_cli(const std::filesystem::path& cli,
                               std::chrono::milliseconds answer_time = kVersionAnswerTime);

}  // namespace zell::scenarios
