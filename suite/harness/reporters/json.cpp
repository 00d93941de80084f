#include <cstdio>
#include <memory>
#include <string>

#include "harness/reporters/human_report.h"
#include "harness/reporters/json_line.h"
#include "harness/reporters/stream_reporter.h"

namespace zell::harness {

namespace {

// libtest's json events, one object a line; the listing is libtest's discovery events.
class JsonReporter final : public StreamReporter {
 public:
  using StreamReporter::StreamReporter;

  void discovery_started() override {
    write(JsonLine().text("type", "suite").text("event", "discovery").line());
  }

  void test_discovered(const Discovered& test) override {
    const TestEntry& e = test.entry;
    write(JsonLine()
              .text("type", "test")
              .text("event", "discovered")
              .text("name", e.name)
              .flag("ignore", test.ignore)
              .text("ignore_message", e.ignore_reason.value_or(""))
              .text("source_path", e.source_file)
              .number("start_line", e.start_line)
              .number("start_col", e.start_column)
              .number("end_line", e.end_line)
              .number("end_col", e.end_column)
              .line());
  }

  void discovery_finished(const DiscoveryEnd& end) override {
    write(JsonLine()
              .text("type", "suite")
              .text("event", "completed")
              .number("tests", end.count)
              .number("benchmarks", 0)
              .number("total", end.count)
              .number("ignored", end.ignored)
              .line());
  }

  void suite_started(const RunStart& start) override {
    JsonLine event;
    event.text("type", "suite").text("event", "started").number("test_count", start.count);
    if (settings_.shuffle_seed) event.number("shuffle_seed", *settings_.shuffle_seed);
    // libtest's fields first and as they are; what the run tests after them.
    if (!start.properties.empty()) event.texts("properties", start.properties);
    emit(event);
  }

  void test_started(std::string_view name) override {
    emit(JsonLine().text("type", "test").text("event", "started").text("name", name));
  }

  void test_running_long(std::string_view name, std::uint64_t) override {
    emit(JsonLine().text("type", "test").text("event", "timeout").text("name", name));
  }

  void test_finished(const TestResult& r) override {
    JsonLine event;
    event.text("type", "test").text("name", r.name);
    // The tool's text in the results is escaped as the human formats escape it: a consumer that
    // shows the decoded string gets no control character of the tool's.
    switch (r.outcome) {
      case Outcome::ok:
        event.text("event", "ok").seconds("exec_time", r.seconds);
        if (settings_.show_output && !r.captured.empty()) {
          event.text("stdout", terminal_safe(r.captured));
        }
        break;
      case Outcome::failed:
        event.text("event", "failed").seconds("exec_time", r.seconds);
        if (r.time_limit_exceeded) {
          if (!r.captured.empty()) event.text("stdout", terminal_safe(r.captured));
          event.text("reason", "time limit exceeded");
        } else {
          event.text("stdout", terminal_safe(failure_text(r)));
        }
        break;
      case Outcome::interrupted:
        // libtest's event of a test that did not pass, with libtest's field for why.
        event.text("event", "failed").seconds("exec_time", r.seconds);
        event.text("stdout", failure_text(r)).text("reason", r.message);
        break;
      case Outcome::ignored:
        event.text("event", "ignored");
        if (!r.message.empty()) event.text("message", terminal_safe(r.message));
        break;
    }
    emit(event);
  }

  void suite_finished(const RunEnd& end) override {
    const Summary& s = end.summary;
    JsonLine event;
    event.text("type", "suite")
        .text("event", s.ok() ? "ok" : "failed")
        .number("passed", s.passed)
        .number("failed", s.failed)
        .number("ignored", s.ignored)
        .number("measured", 0)
        .number("filtered_out", s.filtered_out)
        .seconds("exec_time", s.seconds);
    // libtest's fields first and as they are; what an interrupt stopped and why the run failed
    // besides its scenarios after them.
    if (s.interrupted != 0) event.number("interrupted", s.interrupted);
    if (!s.error.empty()) event.text("reason", terminal_safe(s.error));
    emit(event);
  }

 private:
  void emit(const JsonLine& event) { write_now(event.line()); }
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::FILE* out, const ReportSettings& settings) {
  return std::make_unique<JsonReporter>(out, settings);
}

}  // namespace zell::harness
