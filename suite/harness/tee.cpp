#include <utility>

#include "harness/reporter.h"

namespace zell::test {

namespace {

class TeeReporter final : public Reporter {
 public:
  TeeReporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void discovery_started() override {
    first_->discovery_started();
    second_->discovery_started();
  }
  void test_discovered(const Discovered& test) override {
    first_->test_discovered(test);
    second_->test_discovered(test);
  }
  void discovery_finished(const DiscoveryEnd& end) override {
    first_->discovery_finished(end);
    second_->discovery_finished(end);
  }
  void suite_started(const RunStart& start) override {
    first_->suite_started(start);
    second_->suite_started(start);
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

}  // namespace zell::test
