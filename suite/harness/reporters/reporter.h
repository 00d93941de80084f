// Reporters turn the run's events into one of the output formats, and write each format's listing
// for --list (as libtest's formatters own discovery as well).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "harness/options.h"
#include "harness/types.h"

namespace zell::harness {

// `interrupted`: the scenario was running when an interrupt stopped the run, whatever it was
// doing; its message says by what.
enum class Outcome { ok, failed, ignored, interrupted };

// How a scenario's time compares with the limits of --report-time / --ensure-time.
enum class TimeMark { none, warn, critical };

struct TestResult {
  std::string name;
  Outcome outcome = Outcome::ok;
  std::string message;   // the failure message, or the ignore reason
  std::string location;  // where a failure happened: "file:line:column"
  std::string captured;  // what the scenario printed while output was captured
  // Of a failure raised by the scenario: how much of `captured` it printed before; the rest it
  // printed as it unwound, which is shown after the message.
  std::size_t captured_before_failure = std::string::npos;
  double seconds = 0;
  TimeMark time_mark = TimeMark::none;
  bool time_limit_exceeded = false;  // failed only because it ran over its critical time
};

struct Summary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t interrupted = 0;
  std::size_t filtered_out = 0;
  double seconds = 0;
  // Why the run failed besides its scenarios (a report stream that could not be written, an
  // interrupt), or empty.
  std::string error;
  bool ok() const { return failed == 0 && error.empty(); }
};

// What every reporter may need to know of the run besides its events.
struct ReportSettings {
  bool color = false;
  bool report_time = false;   // result lines carry times
  bool show_output = false;   // output of passing scenarios is shown after the run
  // One scenario at a time, its output captured: pretty writes the name as it starts.
  bool serial = false;
  std::optional<std::uint64_t> shuffle_seed;
};

// The start of the run: how many entries it runs, and what the reports say it tests.
struct RunStart {
  std::size_t count = 0;
  std::string_view suite_name;
  std::span<const ReportProperty> properties;
};

// The end of the run: every result that has something to show.
struct RunEnd {
  const Summary& summary;
  std::span<const TestResult> failures;   // by name
  std::span<const TestResult> successes;  // by name; with --show-output
};

// One selected entry, as --list shows it.
struct Discovered {
  const TestEntry& entry;
  bool ignore = false;  // a run with the same options reports it ignored without running it
};

// The end of the listing.
struct DiscoveryEnd {
  std::size_t count = 0;    // entries listed
  std::size_t ignored = 0;  // of them, those with `ignore`
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  // --list, in place of a run: the selected entries in name order.
  virtual void discovery_started() = 0;
  virtual void test_discovered(const Discovered& test) = 0;
  virtual void discovery_finished(const DiscoveryEnd& end) = 0;
  // A run.
  virtual void suite_started(const RunStart& start) = 0;
  virtual void test_started(std::string_view name) = 0;
  // The scenario `name` has been running for over `seconds` seconds (and still is).
  virtual void test_running_long(std::string_view name, std::uint64_t seconds) = 0;
  virtual void test_finished(const TestResult& result) = 0;
  virtual void suite_finished(const RunEnd& end) = 0;
};

// A report format: the name --format takes, the value it sets, and what makes its reporter.
struct ReportFormat {
  std::string_view name;
  Format value;
  std::unique_ptr<Reporter> (*make)(std::FILE* out, const ReportSettings& settings);
};

// Every report format, a row each, in the order --help and the errors of --format name them
// (make_reporter.cpp). The option's parser, its error text, its help and make_reporter all read
// this table: a format's name is written nowhere else.
std::span<const ReportFormat> report_formats();

// The reporter of `format`, writing to `out`.
std::unique_ptr<Reporter> make_reporter(Format format, std::FILE* out,
                                        const ReportSettings& settings);
// Each format's own, defined in its file.
std::unique_ptr<Reporter> make_pretty_reporter(std::FILE* out, const ReportSettings& settings);
std::unique_ptr<Reporter> make_terse_reporter(std::FILE* out, const ReportSettings& settings);
std::unique_ptr<Reporter> make_json_reporter(std::FILE* out, const ReportSettings& settings);
std::unique_ptr<Reporter> make_junit_reporter(std::FILE* out, const ReportSettings& settings);

// The text a failure shows: what the scenario printed, then the location line and the message,
// in the shape libtest gives a panic ("\nthread 'NAME' panicked at FILE:LINE:COLUMN:\n..."),
// then what it printed after the failure was raised.
std::string failure_text(const TestResult& result);
// `captured` of a failure: what was printed before it was raised, and after.
std::pair<std::string_view, std::string_view> captured_around_failure(const TestResult& result);
// "thread 'NAME' panicked at FILE:LINE:COLUMN:", the line problem matchers for libtest look for.
std::string location_line(const TestResult& result);

}  // namespace zell::harness
