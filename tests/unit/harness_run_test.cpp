// The harness, driven from outside through harness_probe: which entries a run selects, in which
// order and how many at once, the listing, and options that stop a run before it starts.
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner/process.h"
#include "runner/temp_dir.h"
#include "text/quote.h"
#include "process_alive.h"
#include "golden_list.h"
#include "test_files.h"
#include "wait_until.h"
#include "harness_probe_run.h"

using zell::unit_test::each_at_once;
using zell::unit_test::kEverything;
using zell::unit_test::Outcomes;
using zell::unit_test::run_probe;

namespace {

struct SelectionCase {
  std::vector<std::string> args;
  int exit_code;
  Outcomes outcomes;
};

class HarnessSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(HarnessSelection, RunsWhatTheOptionsSelect) {
  const auto& c = GetParam();
  const auto run = run_probe(c.args);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  EXPECT_EQ(run.outcome, c.outcomes) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Options, HarnessSelection,
    ::testing::Values(
        SelectionCase{{}, 101, kEverything},
        SelectionCase{{"pass"}, 0, {{"pass_a", "ok"}, {"pass_b", "ok"}}},
        SelectionCase{{"pass_b", "slow_a"}, 0, {{"pass_b", "ok"}, {"slow_a", "ok"}}},
        SelectionCase{{"--exact", "pass_a"}, 0, {{"pass_a", "ok"}}},
        SelectionCase{{"--exact", "pass"}, 0, {}},
        SelectionCase{{"nothing-has-this-name"}, 0, {}},
        SelectionCase{{"--skip", "fail", "--skip=throws", "--skip", "slow"},
                      0,
                      {{"ignored_one", "ignored"}, {"pass_a", "ok"}, {"pass_b", "ok"}}},
        SelectionCase{{"--exact", "--skip", "pass", "pass_a"}, 0, {{"pass_a", "ok"}}},
        SelectionCase{{"--ignored"}, 0, {{"ignored_one", "ok"}}},
        SelectionCase{{"--include-ignored", "pass", "ignored"},
                      0,
                      {{"ignored_one", "ok"}, {"pass_a", "ok"}, {"pass_b", "ok"}}},
        SelectionCase{{"throws"}, 101, {{"throws_std", "failed"}}},
        // libtest's options that change nothing here, or what they mean for this suite.
        SelectionCase{{"-Z", "unstable-options", "pass"}, 0, {{"pass_a", "ok"}, {"pass_b", "ok"}}},
        SelectionCase{{"-Zunstable-options", "--no-capture", "--nocapture", "pass_a"}, 0, {{"pass_a", "ok"}}},
        SelectionCase{{"--exclude-should-panic", "--force-run-in-process", "--test", "pass_a"},
                      0,
                      {{"pass_a", "ok"}}},
        SelectionCase{{"--color", "always", "--show-output", "--report-time", "pass_a"}, 0, {{"pass_a", "ok"}}},
        // Only benchmarks, and there are none: everything selected is ignored, nothing fails.
        SelectionCase{{"--bench", "pass", "throws"},
                      0,
                      {{"pass_a", "ignored"}, {"pass_b", "ignored"}, {"throws_std", "ignored"}}},
        SelectionCase{{"--bench", "--test", "pass"}, 0, {{"pass_a", "ok"}, {"pass_b", "ok"}}},
        // No scenario starts after the first failure (the first in name order, one at a time).
        SelectionCase{{"--fail-fast", "--test-threads", "1"}, 101, {{"fail_equality", "failed"}}},
        SelectionCase{{"--shuffle-seed", "7"}, 101, kEverything},
        SelectionCase{{"--shuffle", "--test-threads=3"}, 101, kEverything},
        // --format wins over -q whichever comes first (run_probe asks for json first).
        SelectionCase{{"-q", "pass_a"}, 0, {{"pass_a", "ok"}}}));

TEST(Harness, ReportsInNameOrderWithOneThread) {
  const auto run = run_probe({"--test-threads", "1"});
  std::vector<std::string> expected;
  // As libtest: the ignored entry is reported in its place in name order, like the others.
  for (const auto& [name, outcome] : kEverything) expected.push_back(name);
  EXPECT_EQ(run.order, expected);
}

TEST(Harness, RunsSeveralAtOnceByDefaultAndOneAtATimeWhenAsked) {
  EXPECT_GE(run_probe({"--await-partner", "slow"}).most_slow_at_once, 2);
  EXPECT_EQ(run_probe({"slow", "--test-threads", "1"}).most_slow_at_once, 1);
  EXPECT_EQ(run_probe({"slow", "--test-threads=1"}).most_slow_at_once, 1);
}

TEST(Harness, PrettyReportShowsEachResultFailuresAndTheSummary) {
  const auto run = run_probe({}, false);
  EXPECT_EQ(run.exit_code, 101);
  for (const char* line :
       {"running 9 tests\n", "test pass_a ... ok\n", "test fail_message ... FAILED\n",
        "test ignored_one ... ignored, not today\n",
        // The failure block names where the scenario stopped, in libtest's shape of a panic.
        "---- fail_message stdout ----\n\nthread 'fail_message' panicked at tests/unit/harness_probe.cpp:",
        ":\nexpected failure message\n",
        // An exception names the scenario's declaration and says what it was.
        "---- throws_std stdout ----\n\nthread 'throws_std' panicked at tests/unit/harness_probe.cpp:0:0:\n"
        "unexpected exception: boom from a std::exception\n",
        "assertion `left == right` failed: numbers differ\n  left: 41\n right: 42\n",
        "\nfailures:\n    fail_equality\n    fail_message\n    throws_std\n",
        "test result: FAILED. 5 passed; 3 failed; 1 ignored; 0 measured; 0 filtered out; finished in "}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << run.out;
  }
  const auto ok = run_probe({"pass"}, false);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_NE(ok.out.find("test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out;"),
            std::string::npos)
      << ok.out;
}

TEST(Harness, TerseReportHasOneMarkEach) {
  // As libtest: a failure on a line of its own as it happens, after the running count of the
  // line it cuts short; the failures block follows the last line without a blank line between.
  const auto run = run_probe({"-q", "--test-threads", "1"}, false);
  EXPECT_EQ(run.out.rfind("\nrunning 9 tests\nfail_equality --- FAILED\nfail_message --- FAILED\n"
                          "i..... 8/9\nthrows_std --- FAILED\n\nfailures:\n\n---- fail_equality",
                          0),
            0u)
      << run.out;
  const auto ok = run_probe({"--format=terse", "pass"}, false);
  EXPECT_EQ(ok.out.rfind("\nrunning 2 tests\n..\ntest result: ok. 2 passed;", 0), 0u) << ok.out;
}

TEST(Harness, ListsWithoutRunning) {
  const auto run = run_probe({"--list", "pass"}, false);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "pass_a: test\npass_b: test\n\n2 tests, 0 benchmarks\n");
  EXPECT_EQ(run_probe({"--list", "--ignored"}, false).out, "ignored_one: test\n\n1 test, 0 benchmarks\n");
}

TEST(Harness, InvalidOptionsRunNothing) {
  const std::vector<std::vector<std::string>> rows{
        {"--bogus"}, {"--test-threads", "0"}, {"--test-threads", "x"},
        {"--test-threads"}, {"--format", "xml"}, {"--color", "blue"}, {"--ignored", "--include-ignored"},
        // Given twice where libtest refuses that.
        {"--format", "terse", "--format", "pretty"}, {"--format", "json", "--format=json"},
        {"-q", "-q"}, {"-q", "--quiet"}, {"--exact", "--exact"}, {"--list", "--list"},
        {"--test-threads", "1", "--test-threads=2"}, {"--bench", "--bench"},
        {"-Z", "unstable-options", "-Zunstable-options"}, {"--show-output", "--show-output"},
        // Values libtest refuses.
        {"-Z", "nightly"}, {"-Z"}, {"--shuffle-seed", "x"}, {"--shuffle-seed"}, {"--nocapture=1"},
        {"--exact=yes"}, {"--no-capture=0"}, {"--Z"}};
  const auto runs = each_at_once(rows, [](const auto& args) { return run_probe(args, false); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& args = rows[i];
    const auto& run = runs[i];
    std::string row;
    for (const auto& a : args) row += a + " ";
    EXPECT_EQ(run.exit_code, 101) << row;
    EXPECT_EQ(run.out, "") << row;
    // One line that names the option.
    const auto first_line = run.err.substr(0, run.err.find('\n'));
    EXPECT_NE(first_line.find(args[0]), std::string::npos) << row << run.err;
    EXPECT_EQ(run.err.find('\n'), first_line.size()) << row;
  }
}

}  // namespace
