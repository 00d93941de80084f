#include <string>

#include "harness/reporters/human_report.h"

namespace zell::harness {

namespace {

// One character a result, as libtest's terse format: a line holds at most 87 of them and ends
// with the running count (" 87/200"); a failed scenario is named on a line of its own as it
// fails ("NAME --- FAILED"), after the count of the line it cut short. Its listing is
// "NAME: test" a line alone.
class TerseReporter final : public StreamReporter {
 public:
  using StreamReporter::StreamReporter;

  void discovery_started() override {}
  void test_discovered(const Discovered& test) override { write(list_line(test.entry.name)); }
  void discovery_finished(const DiscoveryEnd&) override {}

  void suite_started(const RunStart& start) override {
    total_ = start.count;
    write_running_line(out_, start.count, settings_.shuffle_seed);
  }

  void test_started(std::string_view) override {}

  // On a line of its own, after the count of the line it cuts short, as a failure is.
  void test_running_long(std::string_view name, std::uint64_t seconds) override {
    write_now((column_ != 0 ? progress() : "") + running_long_line(name, seconds));
  }

  void test_finished(const TestResult& r) override {
    std::string text;
    switch (r.outcome) {
      case Outcome::ok: text = mark(".", kGreen); break;
      case Outcome::ignored: text = mark("i", kYellow); break;
      case Outcome::failed:
      case Outcome::interrupted:
        if (column_ != 0) text = progress();
        ++count_;
        text += r.name + " --- " +
                paint(r.outcome == Outcome::failed ? "FAILED" : "interrupted", kRed,
                      settings_.color) +
                "\n";
        break;
    }
    write_now(text);
  }

  void suite_finished(const RunEnd& end) override {
    write_run_end(out_, end, settings_.show_output);
    write_summary_line(out_, end.summary, settings_.color);
  }

 private:
  static constexpr std::size_t kMaxColumn = 88;

  std::string mark(const char* symbol, const char* ansi) {
    std::string text = paint(symbol, ansi, settings_.color);
    ++count_;
    if (++column_ % kMaxColumn == kMaxColumn - 1) text += progress();
    return text;
  }

  std::string progress() {
    column_ = 0;
    return " " + std::to_string(count_) + "/" + std::to_string(total_) + "\n";
  }

  std::size_t total_ = 0;
  std::size_t count_ = 0;
  std::size_t column_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_terse_reporter(std::FILE* out, const ReportSettings& settings) {
  return std::make_unique<TerseReporter>(out, settings);
}

}  // namespace zell::harness
