// Reporters turn the run's events into one of the output formats.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zell::test {

enum class Outcome { ok, failed, ignored };

struct TestResult {
  std::string name;
  Outcome outcome = Outcome::ok;
  std::string message;   // the failure message, or the ignore reason
  std::string captured;  // what the scenario printed while output was captured
  double seconds = 0;
};

struct Summary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  double seconds = 0;
  bool ok() const { return failed == 0; }
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void suite_started(std::size_t count) = 0;
  virtual void test_started(std::string_view name) = 0;
  virtual void test_finished(const TestResult& result) = 0;
  virtual void suite_finished(const Summary& summary, std::span<const TestResult> failures) = 0;
};

std::unique_ptr<Reporter> make_pretty_reporter(std::FILE* out, bool color);
std::unique_ptr<Reporter> make_terse_reporter(std::FILE* out, bool color);
std::unique_ptr<Reporter> make_json_reporter(std::FILE* out);
std::unique_ptr<Reporter> make_junit_reporter(std::FILE* out);
// Passes every event to both reporters, in order.
std::unique_ptr<Reporter> make_tee_reporter(std::unique_ptr<Reporter> first,
                                            std::unique_ptr<Reporter> second);

// Shared by the human-readable formats.
void write_running_line(std::FILE* out, std::size_t count);
void write_failures(std::FILE* out, std::span<const TestResult> failures);
void write_summary_line(std::FILE* out, const Summary& summary, bool color);
std::string paint(std::string_view text, const char* ansi, bool color);

}  // namespace zell::test
