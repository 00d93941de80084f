/*
 * Writes the human-readable report: a line for each scenario, then the output of failed ones and a
 * summary. PrettyReporter holds the stream and settings and leaves the opening line, the closing
 * sections and the summary to free functions below, which its callbacks call in that order. The
 * text helpers there also build failure text and escape control characters. A second reporter
 * passes events on to two others, so one run can feed two outputs.
 */
#include <cinttypes>
#include <vector>

#include "harness/reporter.h"

namespace zell::test {

namespace {

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33m";

void put(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// One line a scenario: "test NAME ... ok", with " <1.234s>" under --report-time. One scenario at
// a time, the name is written as it starts, as libtest does, so a slow one shows which it is.
class PrettyReporter final : public Reporter {
 public:
  PrettyReporter(std::FILE* out, const ReportSettings& settings)
      : out_(out), settings_(settings) {}

  void suite_started(std::size_t count) override {
    write_running_line(out_, count, settings_.shuffle_seed);
  }

  void test_started(std::string_view name) override {
    // When scenarios overlap, a name written here would be torn from its result, so test_finished
    // writes the whole line instead.
    if (!settings_.serial) return;
    put(out_, "test " + std::string(name) + " ... ");
    std::fflush(out_);
  }

  void test_finished(const TestResult& r) override {
    // In serial mode the name is already on the line from test_started, and only the rest is
    // added.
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
    if (settings_.report_time && r.outcome != Outcome::ignored) {
      char time[48];
      // 1.2344 seconds becomes " <1.234s>"; ignored scenarios have not run and get no time.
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
  std::FILE* out_;
  ReportSettings settings_;
};

// "\nTITLE:\n", the blocks of those with something to show, "\nTITLE:\n" and the names.
template <class TextOf>
void write_section(std::FILE* out, std::string_view title, std::span<const TestResult> results,
                   TextOf text_of) {
  // Gathered before the title is written, since the blank line before the blocks is left out when
  // no result has text; the closing list names all results either way.
  std::string blocks;
  for (const auto& r : results) {
    const std::string text = text_of(r);
    if (!text.empty()) blocks += "---- " + r.name + " stdout ----\n" + terminal_safe(text) + "\n";
  }
  std::string section = "\n" + std::string(title) + ":\n";
  if (!blocks.empty()) section += "\n" + blocks;
  section += "\n" + std::string(title) + ":\n";
  for (const auto& r : results) section += "    " + r.name + "\n";
  put(out, section);
}

}  // namespace

std::string paint(std::string_view text, const char* ansi, bool color) {
  if (!color) return std::string(text);
  // The closing sequence resets the terminal, so text that follows is not coloured.
  return std::string(ansi) + std::string(text) + "\x1b[0m";
}

std::string location_line(const TestResult& r) {
  return "thread '" + r.name + "' panicked at " + r.location + ":";
}

std::string failure_text(const TestResult& r) {
  // Never empty, so each ordinary failure gets a block even when nothing was captured. The JSON
  // reporter uses it as well.
  return r.captured + "\n" + location_line(r) + "\n" + r.message + "\n";
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as 0xC2 would be negative and pass for a control character
    // in the `< 0x20` test.
    const auto c = static_cast<unsigned char>(text[i]);
    char buf[16];
    if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls (CSI among them), in UTF-8.
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void write_running_line(std::FILE* out, std::size_t count,
                        std::optional<std::uint64_t> shuffle_seed) {
  std::string line = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
  if (shuffle_seed) line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
  line += "\n";
  put(out, line);
  std::fflush(out);
}

void write_run_end(std::FILE* out, const RunEnd& end, bool show_output) {
  if (show_output) {
    write_section(out, "successes", end.successes, [](const TestResult& r) { return r.captured; });
  }
  std::vector<TestResult> failures, time_failures;
  // Splits by cause because failures over the time limit show only captured output, with no
  // location or message. Both lists keep the order of end.failures, and an empty one prints no
  // section.
  for (const auto& f : end.failures) (f.time_limit_exceeded ? time_failures : failures).push_back(f);
  if (!failures.empty()) write_section(out, "failures", failures, failure_text);
  if (!time_failures.empty()) {
    write_section(out, "failures (time limit exceeded)", time_failures,
                  [](const TestResult& r) { return r.captured; });
  }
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
  // Takes ownership of both, and neither may be null, as the calls go through without a test.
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
  void suite_finished(const RunEnd& end) override {
    first_->suite_finished(end);
    second_->suite_finished(end);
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

std::unique_ptr<Reporter> make_pretty_reporter(std::FILE* out, const ReportSettings& settings) {
  return std::make_unique<PrettyReporter>(out, settings);
}

}  // namespace zell::test
