// The harness, driven from outside through harness_probe and its synthetic registry.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace {

struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> outcome;  // name -> ok / failed / ignored (json events)
  std::vector<std::string> order;              // names in the order they were reported
  int most_slow_at_once = -1;
};

ProbeRun run_probe(std::vector<std::string> args, bool json = true) {
  if (json) args.insert(args.begin(), "--format=json");
  zell::platform::ProcessSpec spec{ZELL_HARNESS_PROBE, std::move(args), {}, std::chrono::seconds(60)};
  auto result = zell::platform::run(spec);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description);
  ProbeRun run;
  if (!result) return run;
  run.exit_code = result->exit_code;
  run.out = result->stdout_bytes;
  run.err = result->stderr_bytes;
  const auto at = run.err.find("most_slow_at_once=");
  if (at != std::string::npos) run.most_slow_at_once = std::stoi(run.err.substr(at + 18));
  if (json) {
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const auto event = nlohmann::json::parse(line);
      if (event["type"] == "test" && event["event"] != "started") {
        run.outcome[event["name"]] = event["event"];
        run.order.push_back(event["name"]);
      }
    }
  }
  return run;
}

using Outcomes = std::map<std::string, std::string>;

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

const Outcomes kEverything{{"fail_equality", "failed"}, {"fail_message", "failed"},
                           {"ignored_one", "ignored"},  {"pass_a", "ok"},
                           {"pass_b", "ok"},            {"slow_a", "ok"},
                           {"slow_b", "ok"},            {"slow_c", "ok"},
                           {"throws_std", "failed"}};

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
        SelectionCase{{"throws"}, 101, {{"throws_std", "failed"}}}));

TEST(Harness, ReportsInNameOrderWithOneThread) {
  const auto run = run_probe({"--test-threads", "1"});
  std::vector<std::string> expected;
  for (const auto& [name, outcome] : kEverything) expected.push_back(name);
  // The ignored entry is reported before any entry runs; the rest follow in name order.
  std::erase(expected, "ignored_one");
  expected.insert(expected.begin(), "ignored_one");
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
        "test ignored_one ... ignored, not today\n", "---- fail_message stdout ----\nexpected failure message\n",
        "---- throws_std stdout ----\nunexpected exception: boom from a std::exception\n",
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
  const auto run = run_probe({"-q", "--test-threads", "1"}, false);
  EXPECT_NE(run.out.find("iFF.....F\n"), std::string::npos) << run.out;
}

TEST(Harness, ListsWithoutRunning) {
  const auto run = run_probe({"--list", "pass"}, false);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "pass_a: test\npass_b: test\n\n2 tests, 0 benchmarks\n");
  EXPECT_EQ(run_probe({"--list", "--ignored"}, false).out, "ignored_one: test\n\n1 test, 0 benchmarks\n");
}

TEST(Harness, InvalidOptionsRunNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--test-threads", "0"}, {"--test-threads", "x"},
        {"--test-threads"}, {"--format", "xml"}, {"--color", "blue"}, {"--ignored", "--include-ignored"}}) {
    const auto run = run_probe(args, false);
    EXPECT_EQ(run.exit_code, 101) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    // One line that names the option.
    const auto first_line = run.err.substr(0, run.err.find('\n'));
    EXPECT_NE(first_line.find(args[0]), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), first_line.size());
  }
}

}  // namespace

namespace {

TEST(Harness, JunitReportHasEveryCaseAndTheLogfileTheSameReport) {
  const auto log = std::filesystem::temp_directory_path() /
                   ("zell-harness-log-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const auto run = run_probe({"--format", "junit", "--logfile", log.string(), "--test-threads", "1"}, false);
  std::ifstream in(log, std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(log);

  EXPECT_EQ(run.exit_code, 101);
  const auto without_times = [](std::string xml) {
    return std::regex_replace(xml, std::regex(R"( time="[0-9.]+")"), "");
  };
  EXPECT_EQ(without_times(logged), without_times(run.out));
  EXPECT_EQ(run.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n", 0), 0u) << run.out;
  for (const char* part :
       {R"(tests="9" failures="3" errors="0" skipped="1")",
        R"(<testcase classname="handoff_integration" name="pass_a")",
        R"(<failure message="expected failure message" type="failure">expected failure message</failure>)",
        R"(<skipped message="not today"/>)",
        // A message of several lines stands whole in the failure text.
        "assertion `left == right` failed: numbers differ\n  left: 41\n right: 42</failure>",
        "</testsuite>\n</testsuites>\n"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << run.out;
  }
}

TEST(Harness, LogfileThatCannotBeWrittenIsAnError) {
  const auto run = run_probe({"--logfile", "/nonexistent-dir/zell/log.txt", "pass"}, false);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_NE(run.err.find("log file"), std::string::npos) << run.err;
}

}  // namespace
