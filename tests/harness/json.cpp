/*
 * Writes the run as JSON, one object a line, for programs that follow it live. Each reporter
 * callback with something to say gathers an ordered list of key and value pairs and hands it to
 * emit, which has event_line format it and writes the whole line at once. Fields depend on the
 * outcome and on the settings copied at construction; no other state is carried from one event to
 * the next.
 */
#include <nlohmann/json.hpp>

#include <charconv>
#include <utility>
#include <vector>

#include "harness/reporter.h"

namespace zell::test {

namespace {

using Field = std::pair<const char*, nlohmann::json>;

// One event a line, spaced and ordered as libtest writes them:
// { "type": "suite", "event": "started", "test_count": 20 }
std::string event_line(const std::vector<Field>& fields) {
  std::string line = "{ ";
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) line += ", ";
    first = false;
    line += '"';
    // Keys go out unescaped, so they must stay plain literals; string values are escaped by dump.
    line += key;
    line += "\": ";
    if (value.is_number_float()) {
      // As libtest writes seconds: the shortest digits that read back as the same value,
      // never in exponent form (0.000004598, not 4.598e-06).
      char buf[400];
      // The fixed form of a double can be long: the largest has 309 digits before the point, which
      // 400 bytes hold. to_chars adds no terminating NUL, so the returned end marks the length.
      const auto end =
          std::to_chars(buf, buf + sizeof buf, value.get<double>(), std::chars_format::fixed).ptr;
      line.append(buf, end);
    } else {
      // Invalid UTF-8 in a message is replaced rather than aborting the report.
      line += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return line + " }\n";
}

class JsonReporter final : public Reporter {
 public:
  JsonReporter(std::FILE* out, const ReportSettings& settings) : out_(out), settings_(settings) {}

  void suite_started(std::size_t count) override {
    std::vector<Field> fields{{"type", "suite"}, {"event", "started"}, {"test_count", count}};
    if (settings_.shuffle_seed) fields.emplace_back("shuffle_seed", *settings_.shuffle_seed);
    emit(fields);
  }

  void test_started(std::string_view name) override {
    emit({{"type", "test"}, {"event", "started"}, {"name", name}});
  }

  void test_finished(const TestResult& r) override {
    std::vector<Field> fields{{"type", "test"}, {"name", r.name}};
    switch (r.outcome) {
      case Outcome::ok:
        fields.emplace_back("event", "ok");
        fields.emplace_back("exec_time", r.seconds);
        if (settings_.show_output && !r.captured.empty()) fields.emplace_back("stdout", r.captured);
        break;
      case Outcome::failed:
        fields.emplace_back("event", "failed");
        fields.emplace_back("exec_time", r.seconds);
        // A time limit failure carries its cause in `reason` and its output only when there is
        // some. Other failures always get `stdout`, since failure_text adds the location and
        // message even when nothing was captured.
        if (r.time_limit_exceeded) {
          if (!r.captured.empty()) fields.emplace_back("stdout", r.captured);
          fields.emplace_back("reason", "time limit exceeded");
        } else {
          fields.emplace_back("stdout", failure_text(r));
        }
        break;
      case Outcome::ignored:
        fields.emplace_back("event", "ignored");
        if (!r.message.empty()) fields.emplace_back("message", r.message);
        break;
    }
    emit(fields);
  }

  void suite_finished(const RunEnd& end) override {
    const Summary& s = end.summary;
    emit({{"type", "suite"},
          {"event", s.ok() ? "ok" : "failed"},
          {"passed", s.passed},
          {"failed", s.failed},
          {"ignored", s.ignored},
          {"measured", 0},
          {"filtered_out", s.filtered_out},
          {"exec_time", s.seconds}});
  }

 private:
  void emit(const std::vector<Field>& fields) {
    const std::string line = event_line(fields);
    std::fwrite(line.data(), 1, line.size(), out_);
    // Flushed per event, so that a reader on a pipe sees each one as it happens rather than when
    // the buffer fills.
    std::fflush(out_);
  }

  std::FILE* out_;
  ReportSettings settings_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::FILE* out, const ReportSettings& settings) {
  return std::make_unique<JsonReporter>(out, settings);
}

}  // namespace zell::test
