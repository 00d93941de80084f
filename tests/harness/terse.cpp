/*
 * Prints one character for each result, coloured on request, then the failures and the summary
 * through helpers shared between the human-readable formats. The only state that changes between
 * events is the count of characters written, which places the line breaks.
 */
#include "harness/reporter.h"

namespace zell::test {

namespace {

// One character a result, a line break every 88.
class TerseReporter final : public Reporter {
 public:
  TerseReporter(std::FILE* out, bool color) : out_(out), color_(color) {}

  void suite_started(std::size_t count) override {
    write_running_line(out_, count);
  }

  void test_started(std::string_view) override {}

  void test_finished(const TestResult& r) override {
    std::string mark;
    switch (r.outcome) {
      case Outcome::ok: mark = paint(".", "\x1b[32m", color_); break;
      case Outcome::failed: mark = paint("F", "\x1b[31m", color_); break;
      case Outcome::ignored: mark = paint("i", "\x1b[33m", color_); break;
    }
    // Counts before testing, so the 88th mark ends its line; suite_finished adds a newline only
    // when the last line is partly filled.
    if (++written_ % 88 == 0) mark += '\n';
    std::fwrite(mark.data(), 1, mark.size(), out_);
    std::fflush(out_);
  }

  void suite_finished(const Summary& summary, std::span<const TestResult> failures) override {
    if (written_ % 88 != 0) std::fputc('\n', out_);
    write_failures(out_, failures);
    write_summary_line(out_, summary, color_);
  }

 private:
  std::FILE* out_;
  bool color_;
  std::size_t written_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_terse_reporter(std::FILE* out, bool color) {
  return std::make_unique<TerseReporter>(out, color);
}

}  // namespace zell::test
