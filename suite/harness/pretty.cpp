/*
 * Writes the report one line a scenario: the running line, a verdict for each, then the closing
 * blocks and the summary through the shared human-report helpers. With `serial` set a line is
 * written in two halves, so test_finished must follow the test_started of the same scenario with
 * no other output between.
 */
#include <string>

#include "harness/human_report.h"

namespace zell::test {

namespace {

// One line a scenario: "test NAME ... ok", with " <1.234s>" under --report-time. One scenario at
// a time, the name is written as it starts, as libtest does, so a slow one shows which it is.
class PrettyReporter final : public Reporter {
 public:
  PrettyReporter(std::FILE* out, const ReportSettings& settings)
      : out_(out), settings_(settings) {}

  void suite_started(const RunStart& start) override {
    write_running_line(out_, start.count, settings_.shuffle_seed);
  }

  void test_started(std::string_view name) override {
    // Without `serial`, the verdict of one scenario could land behind the name of another, so the
    // whole line is left to test_finished.
    if (!settings_.serial) return;
    put(out_, "test " + std::string(name) + " ... ");
    // The half line has no line feed, so a line-buffered stream would hold it back until the
    // verdict.
    std::fflush(out_);
  }

  void test_finished(const TestResult& r) override {
    std::string line = settings_.serial ? "" : "test " + r.name + " ... ";
    const bool color = settings_.color;
    switch (r.outcome) {
      case Outcome::ok: line += paint("ok", kGreen, color); break;
      case Outcome::failed:
        line += paint("FAILED", kRed, color);
        if (r.time_limit_exceeded) line += " (time limit exceeded)";
        break;
      case Outcome::ignored:
        line += paint("ignored", kYellow, color);
        if (!r.message.empty()) line += ", " + terminal_safe(r.message);
        break;
    }
    // 1.2341 seconds gives " <1.234s>", painted by the mark; an ignored scenario gets no time.
    if (settings_.report_time && r.outcome != Outcome::ignored) {
      char time[48];
      std::snprintf(time, sizeof time, " <%.3fs>", r.seconds);
      switch (r.time_mark) {
        case TimeMark::none: line += time; break;
        case TimeMark::warn: line += paint(time, kYellow, color); break;
        case TimeMark::critical: line += paint(time, kRed, color); break;
      }
    }
    line += '\n';
    put(out_, line);
    std::fflush(out_);
  }

  void suite_finished(const RunEnd& end) override {
    write_run_end(out_, end, settings_.show_output);
    write_summary_line(out_, end.summary, settings_.color);
  }

 private:
  // Borrowed: it is written and flushed here but not closed.
  std::FILE* out_;
  ReportSettings settings_;
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(std::FILE* out, const ReportSettings& settings) {
  return std::make_unique<PrettyReporter>(out, settings);
}

}  // namespace zell::test
