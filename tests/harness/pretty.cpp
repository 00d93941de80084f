#include <cinttypes>

#include "harness/reporter.h"

namespace zell::test {

namespace {

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33m";

void put(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

class PrettyReporter final : public Reporter {
 public:
  PrettyReporter(std::FILE* out, bool color) : out_(out), color_(color) {}

  void suite_started(std::size_t count) override {
    write_running_line(out_, count);
  }

  void test_started(std::string_view) override {}

  void test_finished(const TestResult& r) override {
    std::string line = "test " + r.name + " ... ";
    switch (r.outcome) {
      case Outcome::ok: line += paint("ok", kGreen, color_); break;
      case Outcome::failed: line += paint("FAILED", kRed, color_); break;
      case Outcome::ignored:
        line += paint("ignored", kYellow, color_);
        if (!r.message.empty()) line += ", " + r.message;
        break;
    }
    line += '\n';
    put(out_, line);
    std::fflush(out_);
  }

  void suite_finished(const Summary& summary, std::span<const TestResult> failures) override {
    write_failures(out_, failures);
    write_summary_line(out_, summary, color_);
  }

 private:
  std::FILE* out_;
  bool color_;
};

}  // namespace

std::string paint(std::string_view text, const char* ansi, bool color) {
  if (!color) return std::string(text);
  return std::string(ansi) + std::string(text) + "\x1b[0m";
}

void write_running_line(std::FILE* out, std::size_t count) {
  std::fprintf(out, "\nrunning %zu %s\n", count, count == 1 ? "test" : "tests");
  std::fflush(out);
}

void write_failures(std::FILE* out, std::span<const TestResult> failures) {
  if (failures.empty()) return;
  std::string text = "\nfailures:\n";
  for (const auto& f : failures) {
    text += "\n---- " + f.name + " stdout ----\n" + f.captured + f.message + "\n";
  }
  text += "\nfailures:\n";
  for (const auto& f : failures) text += "    " + f.name + "\n";
  put(out, text);
}

void write_summary_line(std::FILE* out, const Summary& s, bool color) {
  const std::string verdict = s.ok() ? paint("ok", kGreen, color) : paint("FAILED", kRed, color);
  std::fprintf(out,
               "\ntest result: %s. %zu passed; %zu failed; %zu ignored; 0 measured; %zu filtered "
               "out; finished in %.2fs\n\n",
               verdict.c_str(), s.passed, s.failed, s.ignored, s.filtered_out, s.seconds);
  std::fflush(out);
}

namespace {

class TeeReporter final : public Reporter {
 public:
  TeeReporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void suite_started(std::size_t count) override {
    first_->suite_started(count);
    second_->suite_started(count);
  }
  void test_started(std::string_view name) override {
    first_->test_started(name);
    second_->test_started(name);
  }
  void test_finished(const TestResult& result) override {
    first_->test_finished(result);
    second_->test_finished(result);
  }
  void suite_finished(const Summary& summary, std::span<const TestResult> failures) override {
    first_->suite_finished(summary, failures);
    second_->suite_finished(summary, failures);
  }

 private:
  std::unique_ptr<Reporter> first_;
  std::unique_ptr<Reporter> second_;
};

}  // namespace

std::unique_ptr<Reporter> make_tee_reporter(std::unique_ptr<Reporter> first,
                                            std::unique_ptr<Reporter> second) {
  return std::make_unique<TeeReporter>(std::move(first), std::move(second));
}

std::unique_ptr<Reporter> make_pretty_reporter(std::FILE* out, bool color) {
  return std::make_unique<PrettyReporter>(out, color);
}

}  // namespace zell::test
