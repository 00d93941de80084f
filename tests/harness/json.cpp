#include <nlohmann/json.hpp>

#include "harness/reporter.h"

namespace zell::test {

namespace {

// One JSON object a line, in the shape of libtest's JSON events.
class JsonReporter final : public Reporter {
 public:
  explicit JsonReporter(std::FILE* out) : out_(out) {}

  void suite_started(std::size_t count) override {
    emit({{"type", "suite"}, {"event", "started"}, {"test_count", count}});
  }

  void test_started(std::string_view name) override {
    emit({{"type", "test"}, {"event", "started"}, {"name", name}});
  }

  void test_finished(const TestResult& r) override {
    nlohmann::ordered_json event{{"type", "test"}, {"name", r.name}};
    switch (r.outcome) {
      case Outcome::ok: event["event"] = "ok"; break;
      case Outcome::failed:
        event["event"] = "failed";
        event["stdout"] = r.captured + r.message;
        break;
      case Outcome::ignored:
        event["event"] = "ignored";
        if (!r.message.empty()) event["message"] = r.message;
        break;
    }
    event["exec_time"] = r.seconds;
    emit(event);
  }

  void suite_finished(const Summary& s, std::span<const TestResult>) override {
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
  void emit(const nlohmann::ordered_json& event) {
    // Invalid UTF-8 in a message is replaced rather than aborting the report.
    const std::string line =
        event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

  std::FILE* out_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(std::FILE* out) {
  return std::make_unique<JsonReporter>(out);
}

}  // namespace zell::test
