#include <string>

#include "harness/reporters/human_report.h"

namespace zell::harness {

namespace {

// One line a scenario: "test NAME ... ok", with " <1.234s>" under --report-time. One scenario at
// a time, the name is written as it starts, as libtest does, so a slow one shows which it is.
// Its listing: "NAME: test" a line, then the count ("\n3 tests, 0 benchmarks").
class PrettyReporter final : public StreamReporter {
 public:
  using StreamReporter::StreamReporter;

  void discovery_started() override {}
  void test_discovered(const Discovered& test) override { write(list_line(test.entry.name)); }
  void discovery_finished(const DiscoveryEnd& end) override {
    write((end.count != 0 ? "\n" : "") + std::to_string(end.count) +
          (end.count == 1 ? " test" : " tests") + ", 0 benchmarks\n");
  }

  void suite_started(const RunStart& start) override {
    write_running_line(out_, start.count, settings_.shuffle_seed);
  }

  void test_started(std::string_view name) override {
    if (!settings_.serial) return;
    write_now("test " + std::string(name) + " ... ");
  }

  // As libtest: only when the name is not on the screen already.
  void test_running_long(std::string_view name, std::uint64_t seconds) override {
    if (settings_.serial) return;
    write_now(running_long_line(name, seconds));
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
      case Outcome::interrupted: line += paint("interrupted", kRed, color); break;
      case Outcome::ignored:
        line += paint("ignored", kYellow, color);
        if (!r.message.empty()) line += ", " + terminal_safe(r.message);
        break;
    }
    if (settings_.report_time && r.outcome != Outcome::ignored) {
      char time[48];
      std::snprintf(time, sizeof time, " <%.3fs>", r.seconds);
      switch (r.time_mark) {
        case TimeMark::none: line += time; break;
        case TimeMark::warn: line += paint(time, kYellow, color); break;
        case TimeMark::critical: line += paint(time, kRed, color); break;
      }
    }
    write_now(line + '\n');
  }

  void suite_finished(const RunEnd& end) override {
    write_run_end(out_, end, settings_.show_output);
    write_summary_line(out_, end.summary, settings_.color);
  }
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(std::FILE* out, const ReportSettings& settings) {
  return std::make_unique<PrettyReporter>(out, settings);
}

}  // namespace zell::harness
