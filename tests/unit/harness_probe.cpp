// A test-only suite with a synthetic registry, for driving the harness from outside. It prints
// the largest number of its "slow" entries that ran at the same time to standard error on exit.
// With the probe's own argument `--await-partner` (not passed on to the harness) a slow
// entry waits for another to run beside it for up to 30 seconds instead of half a second, so that
// a busy machine cannot keep parallel entries from meeting.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.h"
#include "harness/harness.h"

namespace {

std::atomic<int> running_slow{0};
std::atomic<int> most_slow_at_once{0};
std::chrono::milliseconds partner_wait{500};

void pass() {}
void fail_with_message() { zell::test::fail("expected failure message"); }
void throw_std_exception() { throw std::runtime_error("boom from a std::exception"); }
void fail_equality() { zell::test::require_eq(41, 42, "numbers differ"); }

// Waits a little for another slow entry to run beside it, so that parallel runs overlap.
void slow() {
  const int now = ++running_slow;
  int seen = most_slow_at_once.load();
  while (now > seen && !most_slow_at_once.compare_exchange_weak(seen, now)) {
  }
  const auto until = std::chrono::steady_clock::now() + partner_wait;
  while (running_slow.load() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int after = running_slow.load();
  seen = most_slow_at_once.load();
  while (after > seen && !most_slow_at_once.compare_exchange_weak(seen, after)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  --running_slow;
}

zell::test::TestEntry entry(std::string_view name, void (*body)(), bool ignored = false,
                            std::optional<std::string_view> reason = std::nullopt) {
  zell::test::TestEntry e;
  e.name = name;
  e.ignored = ignored;
  e.ignore_reason = reason;
  e.source_file = "tests/unit/harness_probe.cpp";
  e.body = body;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (const auto at = std::find(args.begin(), args.end(), "--await-partner"); at != args.end()) {
    partner_wait = std::chrono::seconds(30);
    args.erase(at);
  }
  // Deliberately not in name order: the harness runs and reports in name order.
  const std::vector<zell::test::TestEntry> registry{
      entry("slow_c", &slow),
      entry("pass_a", &pass),
      entry("fail_message", &fail_with_message),
      entry("throws_std", &throw_std_exception),
      entry("fail_equality", &fail_equality),
      entry("ignored_one", &pass, true, "not today"),
      entry("pass_b", &pass),
      entry("slow_a", &slow),
      entry("slow_b", &slow),
  };
  const int status = zell::test::run_tests(args, registry);
  std::fprintf(stderr, "most_slow_at_once=%d\n", most_slow_at_once.load());
  return status;
}
