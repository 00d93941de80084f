/*
 * Presents two reporters as one, so that a sender of events needs to know only a single Reporter.
 * Each override wraps its event in a lambda and hands it to `both`, which calls the two in a fixed
 * order on the caller's thread.
 */
#include <utility>

#include "harness/reporter.h"

namespace zell::test {

namespace {

class TeeReporter final : public Reporter {
 public:
  TeeReporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void discovery_started() override {
    both([](Reporter& r) { r.discovery_started(); });
  }
  void test_discovered(const Discovered& test) override {
    both([&](Reporter& r) { r.test_discovered(test); });
  }
  void discovery_finished(const DiscoveryEnd& end) override {
    both([&](Reporter& r) { r.discovery_finished(end); });
  }
  void suite_started(const RunStart& start) override {
    both([&](Reporter& r) { r.suite_started(start); });
  }
  void test_started(std::string_view name) override {
    both([&](Reporter& r) { r.test_started(name); });
  }
  void test_finished(const TestResult& result) override {
    both([&](Reporter& r) { r.test_finished(result); });
  }
  void suite_finished(const RunEnd& end) override {
    both([&](Reporter& r) { r.suite_finished(end); });
  }

 private:
  // The event to the first reporter, then to the second.
  template <class Event>
  void both(Event event) {
    // The second reporter sees an event only after the first has returned from it.
    event(*first_);
    event(*second_);
  }

  std::unique_ptr<Reporter> first_;
  std::unique_ptr<Reporter> second_;
};

}  // namespace

// Takes ownership of both reporters; neither may be null, because events dereference them
// unchecked. The result is itself a Reporter, so tees can be nested to reach more than two.
std::unique_ptr<Reporter> make_tee_reporter(std::unique_ptr<Reporter> first,
                                            std::unique_ptr<Reporter> second) {
  return std::make_unique<TeeReporter>(std::move(first), std::move(second));
}

}  // namespace zell::test
