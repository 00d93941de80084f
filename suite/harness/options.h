// The harness's own command line: every option of libtest's, with libtest's meaning wherever it
// applies to this suite.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace zell::harness {

enum class IgnoredMode { skip, only, include };
enum class Format { pretty, terse, json, junit };
enum class ColorMode { automatic, always, never };
// What a run that selects no scenario ends with (--no-tests).
enum class NoTests { pass, warn, fail };

// The times --report-time marks and --ensure-time enforces for one scenario.
struct TimeLimits {
  std::chrono::milliseconds warn{5000};
  std::chrono::milliseconds critical{30000};
};

struct Options {
  std::vector<std::string> filters;  // a name runs when it contains any of them
  std::vector<std::string> skips;    // a name is left out when it contains any of them
  bool exact = false;                // filters and skips match whole names
  IgnoredMode ignored = IgnoredMode::skip;
  bool list = false;
  std::optional<std::size_t> test_threads;
  bool nocapture = false;
  bool show_output = false;  // captured output of passing scenarios is shown after the run
  Format format = Format::pretty;
  ColorMode color = ColorMode::automatic;
  std::optional<std::string> logfile;  // the report is written here as well
  bool run_tests = true;   // false with --bench alone: every selected scenario is ignored
  bool fail_fast = false;  // no scenario starts after the first failure
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  bool report_time = false;
  bool ensure_time = false;
  TimeLimits time_limits;
  NoTests no_tests = NoTests::pass;
  bool help = false;
};

struct OptionsError {
  std::string message;  // one line, naming the option
};

// The variables libtest reads besides its options, as far as they are set.
struct OptionVariables {
  std::optional<std::string> time_integration;  // RUST_TEST_TIME_INTEGRATION: "WARN_MS,CRITICAL_MS"
  std::optional<std::string> test_threads;      // RUST_TEST_THREADS: the default of --test-threads
  std::optional<std::string> nocapture;         // RUST_TEST_NOCAPTURE: --nocapture unless "0"
};

// The options, or why the command line or a variable does not do.
template <class T>
using OptionsResult = base::Expected<T, OptionsError>;

OptionsResult<Options> parse_options(std::span<const std::string> args,
                                     const OptionVariables& variables = {});

std::string usage_text(const std::string& program);

}  // namespace zell::harness
