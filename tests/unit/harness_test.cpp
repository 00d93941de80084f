// The harness, driven from outside through harness_probe and its synthetic registry.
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

using zell::unit_test::read_file;

namespace {

struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> outcome;  // name -> ok / failed / ignored (json events)
  std::vector<std::string> order;              // names in the order they were reported
  int most_slow_at_once = -1;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with a minute's time-out; the exit code and both streams.
ProbeRun run_captured(std::filesystem::path program, std::vector<std::string> args, Env env = {}) {
  const zell::runner::ProcessSpec spec{std::move(program), std::move(args), std::move(env),
                                         std::chrono::seconds(60)};
  auto result = zell::runner::run(spec);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description);
  ProbeRun run;
  if (!result) return run;
  run.exit_code = result->exit_code;
  run.out = result->stdout_bytes;
  run.err = result->stderr_bytes;
  return run;
}

ProbeRun run_probe(std::vector<std::string> args, bool json = true, Env env = {}) {
  if (json) args.insert(args.begin(), "--format=json");
  ProbeRun run = run_captured(ZELL_HARNESS_PROBE, std::move(args), std::move(env));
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

// Runs `run` on every row at the same time and gives the results in row order: each probe run is
// a process of its own, and under an emulator every start costs most of a second.
template <typename Row, typename Run>
auto each_at_once(const std::vector<Row>& rows, Run run) {
  using Result = decltype(run(rows.front()));
  std::vector<std::future<Result>> pending;
  for (const auto& row : rows) pending.push_back(std::async(std::launch::async, run, std::cref(row)));
  std::vector<Result> results;
  for (auto& p : pending) results.push_back(p.get());
  return results;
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

namespace {

TEST(Harness, JunitReportHasEveryCaseAndTheLogfileTheSameReport) {
  const auto log = std::filesystem::temp_directory_path() /
                   ("zell-harness-log-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const auto run = run_probe({"--format", "junit", "--logfile", log.string(), "--test-threads", "1"}, false);
  const std::string logged = read_file(log);
  std::filesystem::remove(log);

  EXPECT_EQ(run.exit_code, 101);
  const auto without_times = [](std::string xml) {
    return std::regex_replace(xml, std::regex(R"( time="[0-9.]+")"), "");
  };
  EXPECT_EQ(without_times(logged), without_times(run.out));
  EXPECT_EQ(run.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n", 0), 0u) << run.out;
  for (const char* part :
       {R"(tests="9" failures="3" errors="0" skipped="1")",
        // The suite's name, as its entry gives it.
        R"(<testsuite name="harness_probe" tests="9")",
        R"(<testcase classname="harness_probe" name="pass_a")",
        R"(<failure message="expected failure message" type="failure">thread &apos;fail_message&apos; panicked at tests/unit/harness_probe.cpp:)",
        ":\nexpected failure message</failure>",
        // A message of several lines reads back whole from the attribute as well.
        R"(<failure message="assertion `left == right` failed: numbers differ&#10;  left: 41&#10; right: 42")",
        R"(<skipped message="not today"/>)",
        // An ignored scenario took no time.
        R"(name="ignored_one" time="0.000">)",
        // A message of several lines stands whole in the failure text.
        "assertion `left == right` failed: numbers differ\n  left: 41\n right: 42</failure>",
        "</testsuite>\n</testsuites>\n"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << run.out;
  }
}

// What a scenario prints as its failure unwinds it (the transcript of its runs) comes after the
// failure's message, and the failure ends with the line that runs just that scenario again, in
// every format; JUnit keeps the message as the failure and the rest as the case's own output.
TEST(Harness, OutputPrintedWhileAFailureUnwindsFollowsItsMessageAndTheRerunLineEndsIt) {
  const std::string rerun = std::string("to run it again: ") + ZELL_HARNESS_PROBE +
                            " --exact print_while_unwinding\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> in_order;  // each found after the one before
  };
  const std::vector<Case> cases = {
      {{"--format", "pretty"},
       {"---- print_while_unwinding stdout ----\nprinted before\n\nthread 'print_while_unwinding' "
        "panicked at tests/unit/harness_probe.cpp:",
        "\nthe failure itself\ntold while unwinding\n\n" + rerun, "\nfailures:\n"}},
      {{"--format", "terse"},
       {"printed before\n\nthread 'print_while_unwinding' panicked at",
        "\nthe failure itself\ntold while unwinding\n\n" + rerun}},
      {{"--format", "json"},
       {R"("stdout": "printed before\n\nthread 'print_while_unwinding' panicked at)",
        R"(\nthe failure itself\ntold while unwinding\n\nto run it again: )",
        R"( --exact print_while_unwinding\n" })"}},
      {{"--format", "junit"},
       {R"(<failure message="the failure itself" type="failure">printed before)",
        "\nthe failure itself</failure>\n      <system-out>told while unwinding\n\n" + rerun +
            "</system-out>\n    </testcase>"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--exact", "print_while_unwinding"});
    const auto run = run_probe(args, false, {{"ZELL_HARNESS_PROBE_UNWIND", "1"}});
    EXPECT_EQ(run.exit_code, 101) << c.args[1];
    std::size_t at = 0;
    for (const auto& part : c.in_order) {
      const auto found = run.out.find(part, at);
      ASSERT_NE(found, std::string::npos) << c.args[1] << ": missing, or out of order: " << part
                                          << "\nin:\n" << run.out;
      at = found + part.size();
    }
  }
  // --nocapture: what is printed goes out as it is printed, and the failure, on standard error,
  // still ends with the line.
  const auto live = run_probe({"--nocapture", "--exact", "print_while_unwinding"}, false,
                              {{"ZELL_HARNESS_PROBE_UNWIND", "1"}});
  EXPECT_NE(live.out.find("printed before\ntold while unwinding\n"), std::string::npos) << live.out;
  EXPECT_NE(live.err.find("\nthe failure itself\n\n" + rerun), std::string::npos) << live.err;
}

// --show-output: a passing scenario's output is shown in JUnit too, as the case's own output.
TEST(Harness, JunitShowsThePassingScenariosOutputWithShowOutputOnly) {
  const auto shown = run_probe({"--format", "junit", "--show-output", "--exact", "pass_b"}, false);
  EXPECT_NE(shown.out.find("name=\"pass_b\" time=\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find(">\n      <system-out>hello from pass_b\n</system-out>\n    </testcase>"),
            std::string::npos)
      << shown.out;
  const auto plain = run_probe({"--format", "junit", "--exact", "pass_b"}, false);
  EXPECT_EQ(plain.out.find("<system-out>"), std::string::npos) << plain.out;
}

TEST(Harness, LogfileHoldsTheLastRunsReportAloneWithoutColour) {
  const auto dir = zell::runner::TempDir::create("zell-harness-log");
  const std::string log = (dir.path() / "report.log").string();
  const auto read_log = [&log] { return read_file(log); };
  const auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (int round = 1; round <= 2; ++round) {
    const auto run =
        run_probe({"--color", "always", "--logfile", log, "--test-threads", "1", "pass"}, false);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_NE(run.out.find("\x1b["), std::string::npos) << "standard output is in colour:\n" << run.out;
    const std::string logged = read_log();
    EXPECT_EQ(count(logged, "running 2 tests"), 1u) << "round " << round << ", the log holds:\n" << logged;
    EXPECT_EQ(count(logged, "test result: ok."), 1u) << "round " << round << ", the log holds:\n" << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << "colour escapes in the log file:\n" << logged;
  }
  // A JUnit log of a second run is one document with one XML declaration.
  for (int round = 1; round <= 2; ++round) {
    run_probe({"--format", "junit", "--logfile", log, "pass"}, false);
  }
  EXPECT_EQ(count(read_log(), "<?xml"), 1u) << read_log();
}

// A tool the run starts gets its standard streams and nothing else: no descriptor of the
// harness, the log file's above all, through which it could write a passing result into the
// report. The probe's entry fails when the harness holds an inheritable descriptor, and its
// child writes a forged result to every descriptor it was given.
TEST(Harness, AChildCannotWriteIntoTheReport) {
#ifdef _WIN32
  GTEST_SKIP() << "runs /bin/sh; the Windows lane runs the misbehaving tool's table";
#else
  const auto dir = zell::runner::TempDir::create("zell-harness-forge");
  const std::vector<std::string> formats{"pretty", "terse", "json", "junit"};
  const auto runs = each_at_once(formats, [&dir](const std::string& format) {
    const std::string log = (dir.path() / (format + ".log")).string();
    return run_probe({"--format", format, "--logfile", log, "forges_report"}, false,
                     {{"ZELL_HARNESS_PROBE_FORGE", "1"}});
  });
  for (std::size_t i = 0; i < formats.size(); ++i) {
    SCOPED_TRACE(formats[i]);
    const std::string logged = read_file(dir.path() / (formats[i] + ".log"));
    EXPECT_EQ(runs[i].exit_code, 0) << runs[i].out << runs[i].err;
    EXPECT_EQ(logged.find("forged"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("\"passed\": 99"), std::string::npos) << logged;
    EXPECT_EQ(runs[i].out.find("forged"), std::string::npos) << runs[i].out;
  }
#endif
}

// Scenarios that end at the same moment on several threads reach both streams in one order: the
// log file holds the very report of standard output, event for event.
TEST(Harness, LogfileHoldsTheEventsOfStandardOutputInTheSameOrder) {
  const auto dir = zell::runner::TempDir::create("zell-harness-order");
  std::vector<int> rounds(6);
  const auto runs = each_at_once(rounds, [&dir, &rounds](const int& round) {
    const std::string log = (dir.path() / std::to_string(&round - &rounds.front())).string();
    return run_probe({"--logfile", log, "--test-threads", "9"});
  });
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_EQ(runs[i].exit_code, 101);
    EXPECT_EQ(runs[i].order.size(), 9u) << runs[i].out;
    EXPECT_EQ(read_file(dir.path() / std::to_string(i)), runs[i].out);
  }
}

TEST(Harness, LogfileThatCannotBeWrittenIsAnError) {
  const auto run = run_probe({"--logfile", "/nonexistent-dir/zell/log.txt", "pass"}, false);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_NE(run.err.find("log file"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// libtest's options and output shapes: an option line, the exit status and the key lines.
struct ShapeCase {
  std::string label;
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> present = {};   // substrings of standard output
  std::vector<std::string> absent = {};    // substrings standard output must not hold
  std::optional<std::string> whole = {};   // all of standard output, when it is fixed
  std::vector<std::string> patterns = {};  // regular expressions that must match in standard output
  Env env = {};
};

class HarnessShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(HarnessShape, WritesWhatLibtestWrites) {
  const auto& c = GetParam();
  const auto run = run_probe(c.args, false, c.env);
  EXPECT_EQ(run.exit_code, c.exit_code) << c.label << "\n" << run.out << run.err;
  if (c.whole) {
    EXPECT_EQ(run.out, *c.whole) << c.label;
  }
  for (const auto& part : c.present) {
    EXPECT_NE(run.out.find(part), std::string::npos) << c.label << ": missing: " << part << "\nin:\n" << run.out;
  }
  for (const auto& part : c.absent) {
    EXPECT_EQ(run.out.find(part), std::string::npos) << c.label << ": unexpected: " << part << "\nin:\n" << run.out;
  }
  for (const auto& pattern : c.patterns) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(pattern)))
        << c.label << ": no match for " << pattern << "\nin:\n" << run.out;
  }
}

const std::string kPassPatternsTime = R"(test pass_a \.\.\. ok <\d+\.\d{3}s>\n)";

INSTANTIATE_TEST_SUITE_P(
    Options, HarnessShape,
    ::testing::Values(
        ShapeCase{"list terse: only the name lines", {"--list", "--format", "terse", "pass"}, 0, {}, {},
                  "pass_a: test\npass_b: test\n"},
        ShapeCase{"list without a match: the count line alone", {"--list", "nothing-matches"}, 0, {}, {},
                  "0 tests, 0 benchmarks\n"},
        ShapeCase{"list json: discovery events with the registry's source fields",
                  {"--list", "--format", "json", "--include-ignored", "ignored_one"}, 0, {}, {},
                  "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
                  "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"ignored_one\", \"ignore\": false, "
                  "\"ignore_message\": \"not today\", \"source_path\": \"tests/unit/harness_probe.cpp\", "
                  "\"start_line\": 0, \"start_col\": 0, \"end_line\": 0, \"end_col\": 0 }\n"
                  "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 0, \"total\": 1, "
                  "\"ignored\": 0 }\n"},
        ShapeCase{"list json: an ordinary run would skip the ignored one",
                  {"--list", "--format=json", "ignored"}, 0,
                  {"\"name\": \"ignored_one\", \"ignore\": true, \"ignore_message\": \"not today\"",
                   "\"tests\": 1, \"benchmarks\": 0, \"total\": 1, \"ignored\": 1 }\n"}},
        ShapeCase{"json: libtest's spacing and field order", {"--format", "json", "--test-threads", "1", "pass_a"}, 0,
                  {"{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
                   "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"pass_a\" }\n"
                   "{ \"type\": \"test\", \"name\": \"pass_a\", \"event\": \"ok\", \"exec_time\": "},
                  {"e-"}, std::nullopt,
                  {R"(\{ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 8, "exec_time": \d+\.\d+ \}\n$)"}},
        ShapeCase{"json: a started event for the ignored one too, and its reason",
                  {"--format", "json", "ignored_one"}, 0,
                  {"{ \"type\": \"test\", \"event\": \"started\", \"name\": \"ignored_one\" }\n"
                   "{ \"type\": \"test\", \"name\": \"ignored_one\", \"event\": \"ignored\", \"message\": \"not today\" }\n"}},
        ShapeCase{"json: a failure carries its location in its text", {"--format", "json", "fail_message"}, 101,
                  {"\"event\": \"failed\"",
                   "\"stdout\": \"\\nthread 'fail_message' panicked at tests/unit/harness_probe.cpp:"}},
        ShapeCase{"json without --show-output: the ok event carries no output",
                  {"--format", "json", "pass_b"}, 0, {"\"name\": \"pass_b\", \"event\": \"ok\""},
                  {"hello from pass_b", "\"stdout\""}},
        ShapeCase{"json with --show-output: the output of a passing scenario",
                  {"--format", "json", "--show-output", "pass_b"}, 0, {"\"stdout\": \"hello from pass_b\\n\" }"}},
        ShapeCase{"bench: every selected scenario ignored, libtest's summary", {"--bench", "pass"}, 0,
                  {"test pass_a ... ignored\n",
                   "test result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; 7 filtered out;"}},
        ShapeCase{"show-output: the successes block after the run", {"--show-output", "pass"}, 0,
                  {"\nsuccesses:\n\n---- pass_b stdout ----\nhello from pass_b\n\n\nsuccesses:\n    pass_a\n    pass_b\n"
                   "\ntest result: ok."}},
        ShapeCase{"without show-output, passing output stays hidden", {"pass"}, 0, {}, {"hello from pass_b", "successes"}},
        ShapeCase{"report-time: each result line carries the time", {"--report-time", "--test-threads", "1", "pass_a"}, 0,
                  {}, {}, std::nullopt, {kPassPatternsTime}},
        ShapeCase{"report-time: a time over the warning time in yellow", {"--report-time", "--color", "always", "pass_a"}, 0,
                  {}, {}, std::nullopt, {R"(ok\x1b\[0m\x1b\[33m <\d+\.\d{3}s>\x1b\[0m\n)"},
                  {{"RUST_TEST_TIME_INTEGRATION", "0,3600000"}}},
        ShapeCase{"ensure-time: over the critical time fails",
                  {"--ensure-time", "--test-threads", "1", "pass"}, 101,
                  {"test pass_a ... FAILED (time limit exceeded) <",
                   "\nfailures (time limit exceeded):\n\n---- pass_b stdout ----\nhello from pass_b\n\n"
                   "\nfailures (time limit exceeded):\n    pass_a\n    pass_b\n",
                   "test result: FAILED. 0 passed; 2 failed;"},
                  {}, std::nullopt, {}, {{"RUST_TEST_TIME_INTEGRATION", "0,0"}}},
        ShapeCase{"ensure-time in json: libtest's reason", {"--ensure-time", "--format", "json", "pass_a"}, 101,
                  {"\"event\": \"failed\", \"exec_time\": ", ", \"reason\": \"time limit exceeded\" }\n"},
                  {}, std::nullopt, {}, {{"RUST_TEST_TIME_INTEGRATION", "0,0"}}},
        ShapeCase{"ensure-time within the limits passes", {"--ensure-time", "--test-threads", "1", "pass_a"}, 0,
                  {}, {}, std::nullopt, {kPassPatternsTime}, {{"RUST_TEST_TIME_INTEGRATION", "3600000,3600000"}}},
        ShapeCase{"shuffle-seed: the seed on the running line", {"--shuffle-seed", "42", "pass"}, 0,
                  {"\nrunning 2 tests (shuffle seed: 42)\n"}},
        ShapeCase{"shuffle-seed in json: the seed in the started event", {"--shuffle-seed=42", "--format=json", "pass"}, 0,
                  {"{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2, \"shuffle_seed\": 42 }\n"}},
        ShapeCase{"shuffle: a fresh seed, printed", {"--shuffle", "pass"}, 0, {}, {}, std::nullopt,
                  {R"(\nrunning 2 tests \(shuffle seed: \d+\)\n)"}},
        ShapeCase{"-q: terse ending", {"-q", "pass"}, 0, {}, {}, std::nullopt,
                  {R"(^\nrunning 2 tests\n\.\.\ntest result: ok\. 2 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out; finished in \d+\.\d\ds\n\n$)"}}),
    [](const ::testing::TestParamInfo<ShapeCase>& param) { return std::to_string(param.index); });

TEST(Harness, LibtestVariablesThatDoNotParseAreAnInvalidOption) {
  const std::vector<std::pair<std::string, std::string>> rows{{"RUST_TEST_TIME_INTEGRATION", "5"},
                                                        {"RUST_TEST_TIME_INTEGRATION", "x,1"},
                                                        {"RUST_TEST_TIME_INTEGRATION", "2,1"},
                                                        {"RUST_TEST_TIME_INTEGRATION", ""},
                                                        {"RUST_TEST_THREADS", "0"},
                                                        {"RUST_TEST_THREADS", "many"}};
  const auto runs =
      each_at_once(rows, [](const auto& row) { return run_probe({"pass_a"}, false, {row}); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [name, value] = rows[i];
    const auto& run = runs[i];
    EXPECT_EQ(run.exit_code, 101) << name << "=" << value;
    EXPECT_EQ(run.out, "") << name << "=" << value;
    EXPECT_NE(run.err.find(name), std::string::npos) << name << "=" << value << run.err;
  }
}

// Numbers at and beyond the ends of their range: what libtest accepts runs, what it refuses is an
// invalid option whose message names the value (never read as 0 or as "not greater than 0").
struct NumberCase {
  std::string label;
  std::vector<std::string> args;
  Env env;
  int exit_code;
  std::vector<std::string> err_parts = {};  // each on the line of an invalid option
  std::vector<std::string> out_parts = {};  // each in the report of a run
};

TEST(Harness, NumbersOutOfRangeAreInvalidOptionsThatNameTheValue) {
  const std::string two_to_64 = "18446744073709551616";
  const std::string most = "18446744073709551615";
  const std::vector<NumberCase> rows{
      {"threads past 2^64", {"--test-threads", two_to_64, "pass"}, {}, 101,
       {"'--test-threads' takes a number from 1 to " + most + ", got \"" + two_to_64 + "\", which is too large"}},
      {"threads at 2^64 - 1", {"--test-threads", most, "pass"}, {}, 0, {}, {"2 passed"}},
      {"seed past 2^64", {"--shuffle-seed", "99999999999999999999999", "pass"}, {}, 101,
       {"'--shuffle-seed' takes a number from 0 to " + most + ", got \"99999999999999999999999\""}},
      {"seed at 2^64", {"--shuffle-seed", two_to_64, "pass"}, {}, 101, {"\"" + two_to_64 + "\""}},
      {"seed at 2^64 - 1", {"--shuffle-seed", most, "pass"}, {}, 0, {}, {"(shuffle seed: " + most + ")", "2 passed"}},
      {"thread variable past 2^64", {"pass"}, {{"RUST_TEST_THREADS", two_to_64}}, 101,
       {"RUST_TEST_THREADS takes a number from 1 to " + most + ", got \"" + two_to_64 + "\""}},
      {"time limits past 2^64", {"pass"}, {{"RUST_TEST_TIME_INTEGRATION", two_to_64 + "," + two_to_64}}, 101,
       {"RUST_TEST_TIME_INTEGRATION", "\"" + two_to_64 + "," + two_to_64 + "\""}},
      {"critical time past 2^64", {"pass"}, {{"RUST_TEST_TIME_INTEGRATION", "1," + two_to_64}}, 101,
       {"\"1," + two_to_64 + "\""}},
      // As libtest: up to 2^64 - 1 ms each, which no scenario reaches.
      {"time limits at 2^64 - 1", {"--ensure-time", "pass", "slow"},
       {{"RUST_TEST_TIME_INTEGRATION", most + "," + most}}, 0, {}, {"5 passed; 0 failed"}},
      {"time limits across 2^63", {"--ensure-time", "pass", "slow"},
       {{"RUST_TEST_TIME_INTEGRATION", "9223372036854775807,9223372036854775808"}}, 0, {}, {"5 passed; 0 failed"}},
  };
  const auto runs = each_at_once(rows, [](const NumberCase& row) {
    return run_probe(row.args, false, row.env);
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& c = rows[i];
    const auto& run = runs[i];
    EXPECT_EQ(run.exit_code, c.exit_code) << c.label << "\n" << run.out << run.err;
    for (const auto& part : c.err_parts) {
      EXPECT_NE(run.err.find(part), std::string::npos) << c.label << ": missing " << part << "\n" << run.err;
    }
    for (const auto& part : c.out_parts) {
      EXPECT_NE(run.out.find(part), std::string::npos) << c.label << ": missing " << part << "\n" << run.out;
    }
    if (c.exit_code == 101) {
      EXPECT_EQ(run.out, "") << c.label;
      EXPECT_EQ(run.err.find("greater than 0"), std::string::npos) << c.label << "\n" << run.err;
    }
  }
}

// The user's text in an invalid option, or in the log file's path, is echoed with its control
// characters escaped: the one line on standard error cannot act on the terminal.
struct EchoCase {
  std::vector<std::string> args;
  Env env;
  std::string offending;  // the text the line echoes
};

TEST(Harness, ControlBytesOfAnInvalidOptionAreEchoedEscaped) {
  const std::vector<EchoCase> rows{
      {{"--bo\x1b[2Jgus"}, {}, "--bo\x1b[2Jgus"},
      {{"--format", "x\ry"}, {}, "x\ry"},
      {{"--color", "\x07"}, {}, "\x07"},
      {{"--test-threads", "1\n2"}, {}, "1\n2"},
      {{"--shuffle-seed", "\x7f"}, {}, "\x7f"},
      {{"-Z", "unstable\x1b-options"}, {}, "unstable\x1b-options"},
      {{"--exact=\x1b"}, {}, "--exact=\x1b"},
      {{"--logfile", "/nonexistent-dir/zell/a\x1b[31mb", "pass"}, {}, "/nonexistent-dir/zell/a\x1b[31mb"},
      {{"pass"}, {{"RUST_TEST_THREADS", "\x1b[2J"}}, "\x1b[2J"},
      {{"pass"}, {{"RUST_TEST_TIME_INTEGRATION", "1,\r2"}}, "1,\r2"},
  };
  const auto runs = each_at_once(rows, [](const EchoCase& row) { return run_probe(row.args, false, row.env); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& run = runs[i];
    const std::string escaped = zell::text::quoted(std::string_view(rows[i].offending));
    EXPECT_EQ(run.exit_code, 101) << escaped;
    // The harness's line, without what the probe itself adds on its way out.
    const std::string line = run.err.substr(0, run.err.find("most_slow_at_once="));
    ASSERT_FALSE(line.empty()) << escaped;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << escaped << ": one line\n" << line;
    for (std::size_t at = 0; at + 1 < line.size(); ++at) {
      const auto byte = static_cast<unsigned char>(line[at]);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7f)
          << escaped << ": raw byte " << int{byte} << " in " << zell::text::quoted(std::string_view(line));
    }
    // The escaped form is there, so the line still shows what was wrong.
    EXPECT_NE(line.find(escaped), std::string::npos) << escaped << "\n" << line;
  }
}

TEST(Harness, LibtestVariablesSetThreadsAndCapture) {
  EXPECT_EQ(run_probe({"slow"}, true, {{"RUST_TEST_THREADS", "1"}}).most_slow_at_once, 1);
  // The option wins over the variable.
  EXPECT_GE(run_probe({"--await-partner", "slow", "--test-threads", "3"}, true, {{"RUST_TEST_THREADS", "1"}})
                .most_slow_at_once,
            2);
  // Output that is not captured goes straight to standard output.
  const auto uncaptured = run_probe({"--show-output", "pass_b"}, false, {{"RUST_TEST_NOCAPTURE", "1"}});
  EXPECT_EQ(uncaptured.out.find("---- pass_b stdout ----"), std::string::npos) << uncaptured.out;
  EXPECT_NE(uncaptured.out.find("hello from pass_b\n"), std::string::npos) << uncaptured.out;
  const auto captured = run_probe({"--show-output", "pass_b"}, false, {{"RUST_TEST_NOCAPTURE", "0"}});
  EXPECT_NE(captured.out.find("---- pass_b stdout ----\nhello from pass_b\n"), std::string::npos) << captured.out;
}

// The order of the scenarios as reported one at a time.
std::vector<std::string> order_of(std::vector<std::string> args) {
  args.insert(args.end(), {"--test-threads", "1"});
  return run_probe(args).order;
}

TEST(Harness, ShuffleRunsTheOrderItsSeedGivesAndPrintsASeedThatRepeatsIt) {
  const auto first = order_of({"--shuffle-seed", "3"});
  EXPECT_EQ(first.size(), kEverything.size());
  EXPECT_EQ(order_of({"--shuffle-seed", "3"}), first);
  EXPECT_EQ(order_of({"--shuffle", "--shuffle-seed", "3"}), first);
  // Some seed among a few gives an order other than the name order, and seeds differ.
  std::vector<std::string> by_name;
  for (const auto& [name, outcome] : kEverything) by_name.push_back(name);
  std::set<std::vector<std::string>> orders;
  for (const char* seed : {"1", "2", "3", "4"}) orders.insert(order_of({"--shuffle-seed", seed}));
  orders.erase(by_name);
  EXPECT_GE(orders.size(), 2u);

  // A run with a fresh seed is repeated exactly by that seed.
  const auto shuffled = run_probe({"--shuffle", "--test-threads", "1"}, false);
  std::smatch seed;
  ASSERT_TRUE(std::regex_search(shuffled.out, seed, std::regex(R"(shuffle seed: (\d+)\))"))) << shuffled.out;
  std::vector<std::string> reported;
  const std::regex line(R"(test (\w+) \.\.\. )");
  for (auto it = std::sregex_iterator(shuffled.out.begin(), shuffled.out.end(), line); it != std::sregex_iterator(); ++it) {
    reported.push_back((*it)[1]);
  }
  EXPECT_EQ(order_of({"--shuffle-seed", seed[1]}), reported);
}

// The line of the probe's source that holds `text`, counted from 1.
int probe_line_of(std::string_view text) {
  std::ifstream in(ZELL_HARNESS_PROBE_SOURCE);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  return -1;
}

TEST(Harness, AFailureSaysWhereTheCheckWasCalled) {
  // The location is the caller's line, not a line inside the checks, in every format.
  const auto fail_line = probe_line_of("zell::test::fail(\"expected failure message\")");
  const auto eq_line = probe_line_of("zell::test::require_eq(41, 42, \"numbers differ\")");
  ASSERT_GT(fail_line, 0);
  ASSERT_GT(eq_line, 0);
  const auto where = [](int line) {
    return "panicked at tests/unit/harness_probe.cpp:" + std::to_string(line) + ":";
  };
  const std::vector<std::vector<std::string>> rows{
      {"fail_"}, {"-q", "fail_"}, {"--format", "json", "fail_"}, {"--format", "junit", "fail_"}};
  const auto runs = each_at_once(rows, [](const auto& args) { return run_probe(args, false); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& args = rows[i];
    const auto& run = runs[i];
    EXPECT_EQ(run.exit_code, 101) << args[0];
    for (const int line : {fail_line, eq_line}) {
      const std::regex located(where(line) + R"(\d+:)");
      EXPECT_TRUE(std::regex_search(run.out, located)) << args[0] << ": no " << where(line) << "\n" << run.out;
    }
  }
}

TEST(Harness, NocaptureShowsAFailureOnStandardErrorAsItHappensAndStillSummarisesIt) {
  const auto run = run_probe({"--nocapture", "fail_message", "pass_b"}, false);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_NE(run.err.find("\nthread 'fail_message' panicked at tests/unit/harness_probe.cpp:"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(":\nexpected failure message\n"), std::string::npos) << run.err;
  // What a scenario prints goes straight to standard output.
  EXPECT_NE(run.out.find("hello from pass_b\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("---- fail_message stdout ----\n\nthread 'fail_message' panicked at"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nfailures:\n    fail_message\n"), std::string::npos) << run.out;
}

const Env kExtra{{"ZELL_HARNESS_PROBE_EXTRA", "1"}};

TEST(Harness, ControlBytesAreEscapedInTheHumanFormatsAndKeptInTheMachineOnes) {
  for (const char* format : {"pretty", "terse"}) {
    const auto run = run_probe({"--format", format, "--color", "never", "control_bytes"}, false, kExtra);
    EXPECT_EQ(run.exit_code, 101) << format;
    EXPECT_NE(run.out.find("out \\u{1b}[31mred\\r\n"), std::string::npos) << format << run.out;
    EXPECT_NE(run.out.find("bytes \\u{1b}[2J and \\r and \\u{7} end\nsecond\tline\n"), std::string::npos)
        << format << run.out;
    for (const char raw : {'\x1b', '\r', '\x07'}) {
      EXPECT_EQ(run.out.find(raw), std::string::npos) << format << ": raw byte " << int(raw);
    }
  }
  const auto json = run_probe({"control_bytes"}, true, kExtra);
  std::istringstream lines(json.out);
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line);
    if (event.value("type", "") != "test" || event.value("event", "") != "failed") continue;
    found = true;
    const std::string text = event["stdout"];
    EXPECT_NE(text.find("out \x1b[31mred\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bytes \x1b[2J and \r and \x07 end\nsecond\tline\n"), std::string::npos) << text;
  }
  EXPECT_TRUE(found) << json.out;
}

// The bidirectional controls, which reorder the text after them on a terminal, and their
// neighbours, which do not and stay as they are.
struct BidiCase {
  std::string utf8;
  std::string escaped;  // empty: written as it is
};

TEST(Harness, BidirectionalControlsAreEscapedInTheHumanFormats) {
  const std::vector<BidiCase> cases{
      {"\u202A", "\\u{202a}"}, {"\u202B", "\\u{202b}"}, {"\u202C", "\\u{202c}"},
      {"\u202D", "\\u{202d}"}, {"\u202E", "\\u{202e}"}, {"\u2066", "\\u{2066}"},
      {"\u2067", "\\u{2067}"}, {"\u2068", "\\u{2068}"}, {"\u2069", "\\u{2069}"},
      {"\u2029", ""}, {"\u202F", ""}, {"\u2065", ""}, {"\u206A", ""},
  };
  struct Row {
    const BidiCase* c;
    std::string format;
  };
  std::vector<Row> rows;
  for (const auto& c : cases) {
    for (const char* format : {"pretty", "terse"}) rows.push_back({&c, format});
  }
  const auto runs = each_at_once(rows, [](const Row& row) {
    return run_probe({"--format", row.format, "--color", "never", "prints_text"}, false,
                     {{"ZELL_HARNESS_PROBE_TEXT", "a" + row.c->utf8 + "b"}});
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [c, format] = rows[i];
    const auto& run = runs[i];
    const std::string shown = "a" + (c->escaped.empty() ? c->utf8 : c->escaped) + "b";
    SCOPED_TRACE(format + " " + shown);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(run.out.find("printed: " + shown + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("failed with: " + shown + "\n"), std::string::npos) << run.out;
    if (!c->escaped.empty()) {
      EXPECT_EQ(run.out.find(c->utf8), std::string::npos) << run.out;
    }
  }
}

TEST(Harness, JunitAttributesKeepLineBreaksTabsAndCarriageReturns) {
  const auto run = run_probe({"--format", "junit", "control_bytes"}, false, kExtra);
  EXPECT_EQ(run.exit_code, 101);
  // Raw in an attribute, an XML reader would read each as a space.
  EXPECT_NE(run.out.find("message=\"bytes \xEF\xBF\xBD[2J and &#13; and \xEF\xBF\xBD end&#10;second&#9;line\""),
            std::string::npos)
      << run.out;
  // In text a line feed and a tab stay as they are; a carriage return is a reference there too.
  EXPECT_NE(run.out.find("out \xEF\xBF\xBD[31mred&#13;\nthread"), std::string::npos) << run.out;
  // Each byte of an invalid sequence, and of U+FFFE, which XML cannot carry, is a U+FFFD.
  EXPECT_NE(run.out.find("cut \xEF\xBF\xBD\xEF\xBF\xBD and \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\nout "),
            std::string::npos)
      << run.out;
}

// The options of the help: the words with a leading dash in the option column of its option
// lines (the column ends at the first run of two blanks).
std::set<std::string> options_of_help(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || start < 4 || line[start] != '-') continue;
    std::istringstream words(line.substr(start, line.find("  ", start) - start));
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      if (word[0] == '-') options.insert(word);
    }
  }
  return options;
}

// The options of the table in docs/options.md: the first word of each `...` in the first column
// of its rows, where it starts with a dash.
std::set<std::string> options_of_doc(const std::string& doc) {
  std::set<std::string> options;
  std::istringstream lines(doc);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string column = line.substr(2, line.find(" |", 2) - 2);
    const std::regex code("`(-[^` ]+)[^`]*`");
    for (auto it = std::sregex_iterator(column.begin(), column.end(), code); it != std::sregex_iterator(); ++it) {
      options.insert((*it)[1]);
    }
  }
  return options;
}

TEST(HarnessHelp, EveryOptionIsDocumented) {
  const auto help = run_probe({"--help"}, false);
  ASSERT_EQ(help.exit_code, 0) << help.err;
  ASSERT_TRUE(std::filesystem::is_regular_file(ZELL_OPTIONS_DOC)) << "cannot read " << ZELL_OPTIONS_DOC;
  const std::string doc = read_file(ZELL_OPTIONS_DOC);
  const auto in_help = options_of_help(help.out);
  EXPECT_GE(in_help.size(), 25u) << help.out;  // the parse of the help found its option lines
  EXPECT_EQ(in_help, options_of_doc(doc)) << "the help and docs/options.md list different options";
}

// What a run tests, as the probe tells the harness: a text with markup, quotes, a terminal
// control, a non-ASCII character, an invalid byte, a tab and a line feed. A Windows environment
// holds UTF-16, so there the probe is told U+FFFD in place of the invalid byte.
const std::string kOddTool = "/odd dir/\"q\" <&> 'a' \x1b[2J \xc3\xa9 \xff\ttab\nline";
#ifdef _WIN32
const std::string kOddByteAsTold = "\xef\xbf\xbd";
#else
const std::string kOddByteAsTold = "\xff";
#endif
const Env kFacts{{"ZELL_HARNESS_PROBE_FACTS", kOddTool}};

std::size_t times_asked(const ProbeRun& run) {
  std::size_t n = 0;
  for (auto at = run.err.find("facts asked\n"); at != std::string::npos; at = run.err.find("facts asked\n", at + 1)) ++n;
  return n;
}

std::string without_times(std::string text) {
  return std::regex_replace(text, std::regex(R"(\d+\.\d+s)"), "T");
}

TEST(HarnessFacts, TheJsonStartedEventCarriesThemAfterLibtestsFields) {
  const auto run = run_probe({"pass"}, true, kFacts);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(times_asked(run), 1u) << run.err;
  const std::string first = run.out.substr(0, run.out.find('\n'));
  EXPECT_EQ(first.rfind("{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2, \"properties\": { "
                        "\"tool\": \"/odd dir/\\\"q\\\" <&> 'a' \\u001b[2J \xc3\xa9 \xef\xbf\xbd\\ttab\\nline\", ",
                        0),
            0u)
      << first;
  const auto event = nlohmann::json::parse(first);
  const std::string replaced = "/odd dir/\"q\" <&> 'a' \x1b[2J \xc3\xa9 \xef\xbf\xbd\ttab\nline";
  EXPECT_EQ(event["properties"]["tool"], replaced);
  EXPECT_EQ(event["properties"]["odd <&\"'>\n\tname"], "second");
  EXPECT_EQ(event["properties"].size(), 2u);
  // The outcomes are what they are without facts.
  EXPECT_EQ(run.outcome, (Outcomes{{"pass_a", "ok"}, {"pass_b", "ok"}}));
}

TEST(HarnessFacts, TheJunitReportAndItsLogfileCarryThemAsPropertiesOfTheTestsuite) {
  const auto log = std::filesystem::temp_directory_path() /
                   ("zell-harness-facts-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const auto run = run_probe({"--format", "junit", "--logfile", log.string(), "pass"}, false, kFacts);
  const std::string logged = read_file(log);
  std::filesystem::remove(log);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(times_asked(run), 1u) << run.err;
  const std::string properties =
      "skipped=\"0\" time=\"T\">\n"
      "    <properties>\n"
      "      <property name=\"tool\" value=\"/odd dir/&quot;q&quot; &lt;&amp;&gt; &apos;a&apos; "
      "\xef\xbf\xbd[2J \xc3\xa9 \xef\xbf\xbd&#9;tab&#10;line\"/>\n"
      "      <property name=\"odd &lt;&amp;&quot;&apos;&gt;&#10;&#9;name\" value=\"second\"/>\n"
      "    </properties>\n"
      "    <testcase classname=\"harness_probe\" name=\"pass_a\"";
  const auto times_as_t = [](const std::string& xml) {
    return std::regex_replace(xml, std::regex(R"(time="[0-9.]+")"), "time=\"T\"");
  };
  EXPECT_NE(times_as_t(run.out).find(properties), std::string::npos) << run.out;
  EXPECT_NE(times_as_t(logged).find(properties), std::string::npos) << logged;
}

TEST(HarnessFacts, HumanFormatsKeepTheirShapeAndSayItOnOneLineOfStandardErrorFirst) {
  for (const char* format : {"pretty", "terse"}) {
    const std::vector<std::string> args{"--format", format, "--test-threads", "1", "pass"};
    const auto told = run_probe(args, false, kFacts);
    const auto plain = run_probe(args, false);
    EXPECT_EQ(told.exit_code, 0) << format << told.err;
    EXPECT_EQ(without_times(told.out), without_times(plain.out)) << format;
    EXPECT_EQ(told.err.rfind("facts asked\nprobe tests /odd dir/\"q\" <&> 'a' \\u{1b}[2J \xc3\xa9 " +
                                 kOddByteAsTold + "\ttab\\nline\n",
                             0),
              0u)
        << format << "\n" << told.err;
    EXPECT_EQ(plain.err.find("probe tests"), std::string::npos) << plain.err;
  }
}

TEST(HarnessFacts, AskedOnlyByWhatShowsThem) {
  struct Row {
    std::vector<std::string> args;
    std::size_t asked;
  };
  const std::vector<Row> rows{{{"--list"}, 0},
                              {{"--list", "--format", "json"}, 0},
                              {{"--list", "--format", "terse"}, 0},
                              {{"--bogus"}, 0},
                              {{"--help"}, 1},
                              {{"--format", "terse", "nothing-has-this-name"}, 1}};
  const auto runs = each_at_once(rows, [](const Row& row) { return run_probe(row.args, false, kFacts); });
  const auto plain = each_at_once(rows, [](const Row& row) { return run_probe(row.args, false); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(times_asked(runs[i]), row.asked) << row.args[0] << "\n" << runs[i].err;
    EXPECT_EQ(runs[i].exit_code, plain[i].exit_code) << row.args[0];
    if (row.args[0] == "--help") {
      // The help ends with the line.
      EXPECT_EQ(runs[i].out, plain[i].out + "\nprobe tests /odd dir/\"q\" <&> 'a' \\u{1b}[2J \xc3\xa9 " +
                                 kOddByteAsTold + "\ttab\\nline\n");
    } else {
      EXPECT_EQ(without_times(runs[i].out), without_times(plain[i].out)) << row.args[0];
    }
  }
}

}  // namespace

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The probe run by /bin/sh with `script`, which gets the probe and its arguments as "$@".
[[maybe_unused]] ProbeRun run_probe_in_shell(const std::string& script,
                                             std::vector<std::string> args) {
  std::vector<std::string> shell_args{"-c", script, "sh", ZELL_HARNESS_PROBE};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return run_captured("/bin/sh", std::move(shell_args));
}

struct WriteFailureCase {
  std::string label;
  std::string script;
  std::vector<std::string> args;
  std::string error_line;
};

TEST(Harness, AReportThatCannotBeWrittenExits101WithOneLineOnStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /bin/sh and /dev/full";
#else
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const std::string full_stdout = "exec \"$@\" >/dev/full";
  const std::string no_space = "No space left on device";
  // The pipe's reader takes one byte and goes; the status comes back on standard error.
  const std::string closed_pipe = "{ \"$@\"; echo \"status=$?\" >&2; } | head -c 1 >/dev/null";
  const std::vector<WriteFailureCase> cases{
      {"pretty on a full disk", full_stdout, {"pass"}, "standard output: " + no_space},
      {"terse on a full disk", full_stdout, {"-q", "pass"}, "standard output: " + no_space},
      {"json on a full disk", full_stdout, {"--format", "json", "pass"}, "standard output: " + no_space},
      {"junit on a full disk", full_stdout, {"--format", "junit", "pass"}, "standard output: " + no_space},
      {"list on a full disk", full_stdout, {"--list"}, "standard output: " + no_space},
      {"help on a full disk", full_stdout, {"--help"}, "standard output: " + no_space},
      {"log file on a full disk", "exec \"$@\"", {"--logfile", "/dev/full", "pass"},
       "the log file \"/dev/full\": " + no_space},
      {"junit log file on a full disk", "exec \"$@\"", {"--format", "junit", "--logfile", "/dev/full", "pass"},
       "the log file \"/dev/full\": " + no_space},
      {"closed pipe", closed_pipe, {"slow"}, "standard output: Broken pipe"},
      {"closed pipe, json", closed_pipe, {"--format", "json", "slow"}, "standard output: Broken pipe"},
  };
  for (const auto& c : cases) {
    const auto run = run_probe_in_shell(c.script, c.args);
    if (c.script == closed_pipe) {
      EXPECT_NE(run.err.find("status=101\n"), std::string::npos) << c.label << "\n" << run.err;
    } else {
      EXPECT_EQ(run.exit_code, 101) << c.label << "\n" << run.err;
    }
    const std::string line = "error: cannot write the report to " + c.error_line + "\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << c.label << "\n" << run.err;
    EXPECT_EQ(run.err.find("error:"), run.err.rfind("error:")) << c.label << ": more than one line\n" << run.err;
  }
#endif
}

// When one stream of the report fails, the other still closes, with a failed summary and the
// reason, as the exit status says; --list writes its listing to the log file as well. The
// suite itself, run by /bin/sh in a directory of its own: "$@" is the suite and the arguments.
struct ReportStreamCase {
  std::string label;
  std::string script;
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> in_log;  // each in the log file, "log"
  std::string log_ends_with;
  std::vector<std::string> in_out = {};  // each on standard output
  bool log_is_out = false;  // the log file holds what standard output got
  std::string reason = {};  // the failure on standard error, when not the one of the label
};

TEST(Harness, WhenOneReportStreamFailsTheOtherClosesWithAFailedSummaryAndTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /bin/sh and /dev/full";
#else
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const std::string full = "exec \"$@\" >/dev/full";
  const std::string out_failed = "cannot write the report to standard output: No space left on device";
  const std::string log_failed = "cannot write the report to the log file \"/dev/full\": No space left on device";
  const std::string human_end = "\nerror: " + out_failed + "\n\ntest result: FAILED. 0 passed; 0 failed; 0 ignored;";
  const std::vector<std::string> listing{"trampoline_forwards_to_new_binary: test\n", "\n20 tests, 0 benchmarks\n"};
  const std::vector<ReportStreamCase> cases{
      {"json", full, {"--format", "json", "--logfile", "log"}, 101,
       {"{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 0, "},
       ", \"reason\": \"" + out_failed + "\" }\n"},
      {"pretty", full, {"--logfile", "log"}, 101, {human_end}, "s\n\n"},
      {"terse", full, {"--format", "terse", "--logfile", "log"}, 101, {human_end}, "s\n\n"},
      {"junit", full, {"--format", "junit", "--logfile", "log"}, 101,
       {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n",
        "tests=\"0\" failures=\"0\" errors=\"1\"", "    <system-err>" + out_failed + "</system-err>\n"},
       "  </testsuite>\n</testsuites>\n"},
      // The other way round: standard output says why the log file is incomplete.
      {"json, log file on a full disk", "exec \"$@\"",
       {"--format", "json", "--logfile", "/dev/full", "trampoline"}, 101, {}, "",
       {"{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 0, ",
        ", \"reason\": " + zell::text::json_string(log_failed) + " }\n"}},
      {"pretty, log file on a full disk", "exec \"$@\"", {"--logfile", "/dev/full", "trampoline"}, 101, {}, "",
       {"\nerror: " + log_failed + "\n\ntest result: FAILED. 0 passed; 0 failed;"}},
      // JUnit writes its declaration as the run starts, so the failure shows before its end.
      {"junit, log file on a full disk", "exec \"$@\"",
       {"--format", "junit", "--logfile", "/dev/full", "trampoline"}, 101, {}, "",
       {"failures=\"0\" errors=\"1\"",
        "<system-err>cannot write the report to the log file &quot;/dev/full&quot;: No space left on "
        "device</system-err>"}},
      // A stream that fails on its last write still reaches the streams after it.
      {"junit, standard output closed before its end",
       "{ \"$@\"; echo $? >status; } | head -c 39 >/dev/null; exit $(cat status)",
       {"--format", "junit", "--logfile", "log", "trampoline"}, 101,
       {"tests=\"2\" failures=\"0\" errors=\"1\"",
        "    <system-err>cannot write the report to standard output: Broken pipe</system-err>\n"},
       "  </testsuite>\n</testsuites>\n", {}, false,
       "cannot write the report to standard output: Broken pipe"},
      // --list writes the listing to the log file as well, in the format's shape.
      {"list", "exec \"$@\"", {"--list", "--logfile", "log"}, 0, listing, "", listing, true},
      {"list, json", "exec \"$@\"", {"--list", "--format", "json", "--logfile", "log"}, 0,
       {"{ \"type\": \"suite\", \"event\": \"discovery\" }\n"},
       "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 20, \"benchmarks\": 0, \"total\": 20, "
       "\"ignored\": 1 }\n",
       {}, true},
      {"list, standard output on a full disk", full, {"--list", "--logfile", "log"}, 101, listing, ""},
      {"list, log file on a full disk", "exec \"$@\"", {"--list", "--logfile", "/dev/full"}, 101, {}, "", listing},
  };
  const auto own = zell::runner::TempDir::create("zell-harness-streams");
  const auto runs = each_at_once(cases, [&own, &cases](const ReportStreamCase& c) {
    const auto dir = own.path() / std::to_string(&c - &cases.front());
    std::filesystem::create_directory(dir);
    std::vector<std::string> args{"-c", "cd \"$0\" && " + c.script, dir.string(), ZELL_SUITE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    return run_captured("/bin/sh", args);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& run = runs[i];
    SCOPED_TRACE(c.label);
    const std::string log = read_file(own.path() / std::to_string(i) / "log");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    std::string failed = c.label.find("log file") != std::string::npos ? log_failed : out_failed;
    if (!c.reason.empty()) failed = c.reason;
    if (c.exit_code == 0) failed.clear();
    if (!failed.empty()) {
      EXPECT_NE(run.err.find("error: " + failed + "\n"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("error:"), run.err.rfind("error:")) << "more than one line\n" << run.err;
    }
    for (const auto& part : c.in_log) EXPECT_NE(log.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << log;
    EXPECT_TRUE(log.ends_with(c.log_ends_with)) << log;
    for (const auto& part : c.in_out) {
      EXPECT_NE(run.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << run.out;
    }
    if (c.log_is_out) {
      EXPECT_EQ(log, run.out);
    }
  }
#endif
}

TEST(Harness, WorkerThreadsThatCannotBeCreatedLeaveTheRunToTheThreadsThereAre) {
#ifdef _WIN32
  GTEST_SKIP() << "needs ulimit -v from /bin/sh";
#else
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a memory limit";
  // 32 threads of 8 MiB stacks do not fit under the limit, so thread creation fails on the way.
  const auto run = run_probe_in_shell("ulimit -s 8192 && ulimit -v 150000 && exec \"$@\"",
                                      {"--format", "json", "--test-threads", "32", "pass", "slow"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const char* name : {"pass_a", "pass_b", "slow_a", "slow_b", "slow_c"}) {
    EXPECT_NE(run.out.find("{ \"type\": \"test\", \"name\": \"" + std::string(name) + "\", \"event\": \"ok\""),
              std::string::npos)
        << name << "\n" << run.out << run.err;
  }
#endif
}

#ifndef _WIN32

using zell::unit_test::process_alive;
using zell::unit_test::wait_until;

struct InterruptCase {
  std::string filter;
  std::string ignored_at_start;  // a signal the probe starts with ignored ("HUP"), or none
  std::vector<int> signals;  // each sent once the harness has taken the one before
  int exit_status;
  std::vector<std::string> err_lines;
  std::vector<std::string> out_parts;
  Env env = {};  // more of the probe's environment
};

class HarnessInterrupt : public ::testing::TestWithParam<InterruptCase> {};


// Whether the probe's hanging scenarios (at least `wanted`, from the "hang dir" lines of its
// standard error `err`) are each inside a child with a grandchild; their process ids then go to
// `descendants`.
bool hanging_children_started(const std::string& err, std::size_t wanted,
                              std::vector<pid_t>& descendants) {
  std::vector<std::filesystem::path> dirs;
  for (std::size_t at = err.find("hang dir "); at != std::string::npos; at = err.find("hang dir ", at + 1)) {
    dirs.emplace_back(err.substr(at + 9, err.find('\n', at) - at - 9));
  }
  if (dirs.size() < wanted) return false;
  descendants.clear();
  for (const auto& dir : dirs) {
    std::istringstream pids(read_file(dir / "pids"));
    pid_t shell = 0, grandchild = 0;
    if (!(pids >> shell >> grandchild)) return false;
    descendants.insert(descendants.end(), {shell, grandchild});
  }
  return true;
}

TEST_P(HarnessInterrupt, StopsEveryChildRemovesEveryDirectoryAndReports) {
  const auto& c = GetParam();
  const auto own = zell::runner::TempDir::create("zell-harness-interrupt");
  const auto tmp = own.path() / "tmp";
  std::filesystem::create_directory(tmp);
  const auto out_path = own.path() / "out";
  const auto err_path = own.path() / "err";

  std::vector<std::string> env_text{"TMPDIR=" + tmp.string(), "ZELL_HARNESS_PROBE_EXTRA=1"};
  for (const auto& [name, value] : c.env) env_text.push_back(name + "=" + value);
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text{ZELL_HARNESS_PROBE, c.filter, "--test-threads", "2"};
  if (!c.ignored_at_start.empty()) {
    arg_text.insert(arg_text.begin(), {"/bin/sh", "-c", "trap '' " + c.ignored_at_start + "; exec \"$0\" \"$@\""});
  }
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The probe gets the signals' default actions, whatever this process inherited (a signal
  // ignored at start stays ignored by the harness).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t probe = 0;
  ASSERT_EQ(posix_spawn(&probe, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  // Both scenarios are inside their children, each of which has a grandchild.
  std::vector<pid_t> descendants;
  const bool started = wait_until([&] {
    return hanging_children_started(read_file(err_path), c.filter == "hang" ? 2u : 1u, descendants);
  });
  if (!started) ::kill(probe, SIGKILL);
  ASSERT_TRUE(started) << read_file(err_path);

  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    ::kill(probe, c.signals[i]);
    if (i + 1 == c.signals.size() || !c.ignored_at_start.empty()) continue;
    // Signals of one kind do not queue: the next goes once the harness has said it took this one.
    ASSERT_TRUE(wait_until([&] {
      return read_file(err_path).find("interrupt again to stop at once") != std::string::npos;
    })) << read_file(err_path);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  const std::string out = read_file(out_path);
  const std::string err = read_file(err_path);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out << err;
  EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << out << err;
  for (const auto& line : c.err_lines) {
    EXPECT_NE(err.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << err;
  }
  for (const auto& part : c.out_parts) {
    EXPECT_NE(out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << out;
  }
  // Nothing left behind: no temporary directory, no child, no grandchild.
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << std::filesystem::directory_iterator(tmp)->path();
  for (const pid_t pid : descendants) {
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); })) << "process " << pid << " is still running";
  }
}

// What the report shows of an interrupted run of hang_a and hang_b.
const std::vector<std::string> kInterruptedReport{
    "test hang_a ... FAILED\n", "test hang_b ... FAILED\n", "interrupted by ",
    "\nfailures:\n    hang_a\n    hang_b\n",
    "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 11 filtered out;"};

INSTANTIATE_TEST_SUITE_P(
    Signals, HarnessInterrupt,
    ::testing::Values(
        InterruptCase{"hang", "", {SIGINT}, 130,
                      {"interrupted by SIGINT: stopping 2 running scenarios; interrupt again to stop at once\n",
                       "error: interrupted by SIGINT; stopped 2 running scenarios: hang_a, hang_b; 0 not started\n"},
                      kInterruptedReport},
        InterruptCase{"hang", "", {SIGTERM}, 143,
                      {"error: interrupted by SIGTERM; stopped 2 running scenarios: hang_a, hang_b"},
                      kInterruptedReport},
        InterruptCase{"hang", "", {SIGHUP}, 129,
                      {"error: interrupted by SIGHUP; stopped 2 running scenarios: hang_a, hang_b"},
                      kInterruptedReport},
        // A scenario slow to stop is reported as still running once the harness stops waiting.
        InterruptCase{"linger", "", {SIGINT}, 130,
                      {"interrupted by SIGINT: stopping 1 running scenario; interrupt again to stop at once\n",
                       "error: interrupted by SIGINT; stopped 1 running scenario: linger_a; 0 not started\n"},
                      {"test linger_a ... FAILED\n", "interrupted by SIGINT; still running after 5 s\n",
                       "test result: FAILED. 0 passed; 1 failed;"}},
        // A second interrupt ends the run at once.
        InterruptCase{"linger", "", {SIGINT, SIGINT}, 130, {"error: interrupted again; stopped at once\n"}, {}},
        // A signal ignored at the start (as under nohup) stays ignored; the next one counts.
        InterruptCase{"hang", "HUP", {SIGHUP, SIGINT}, 130,
                      {"error: interrupted by SIGINT; stopped 2 running scenarios: hang_a, hang_b"},
                      kInterruptedReport},
        // While the harness asks what the run tests, the interrupt stops what the asking runs,
        // and no scenario starts; the report says why the run failed.
        InterruptCase{"pass", "", {SIGINT}, 130,
                      {"probe facts: the run was interrupted\n",
                       "error: interrupted by SIGINT; stopped 0 running scenarios; 2 not started\n"},
                      {"\nrunning 2 tests\n",
                       "\nerror: interrupted by SIGINT\n\ntest result: FAILED. 0 passed; 0 failed; 0 ignored;"},
                      {{"ZELL_HARNESS_PROBE_FACTS", "hang"}}}));

// A stop that stops while the report's standard output, a pipe, does not take what is written:
// its reader stopped reading (a write blocks for good) or went away (a write fails). Two
// scenarios hang in a child with a grandchild; "released" writes 256 KiB of output into the
// json report once the test lets it. The run must end with every child and sandbox gone and
// the log file closed with a failed summary and the reason. The 20 s bound guards against a
// hang and measures nothing: a run that does not stop would take a minute or for ever.
struct BlockedOutputCase {
  std::string label;
  bool reader_gone;          // the reader closes its end; else it stays and never reads
  std::vector<int> signals;  // each sent once the harness has taken the one before
  int exit_status;
  std::vector<std::string> err_lines;
  std::string reason;  // of the log file's failed summary
  // The pipe is full before the run starts: the harness's own first write blocks, and only the
  // interrupt watch's stop limit ends the run. No scenario starts.
  bool full_from_start = false;
  // The run ends by itself, not by the stop limit or a second interrupt: it never waits on the
  // stream that holds a blocked write (its last flush included).
  bool ends_by_itself = false;
};

class HarnessBlockedOutput : public ::testing::TestWithParam<BlockedOutputCase> {};

TEST_P(HarnessBlockedOutput, StopsTheRunningScenariosAndEnds) {
  const auto& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime holds a signal back while its thread is inside a write it has not
  // marked as blocking, so a suite blocked in its first write never sees the SIGTERM there.
  if (c.full_from_start) GTEST_SKIP() << "signals wait for a blocked write under ThreadSanitizer";
#endif
  const auto own = zell::runner::TempDir::create("zell-harness-blocked");
  const auto tmp = own.path() / "tmp";
  std::filesystem::create_directory(tmp);
  const auto err_path = own.path() / "err";
  const auto log_path = own.path() / "log";
  const auto release = own.path() / "release";

  std::vector<std::string> env_text{"TMPDIR=" + tmp.string(), "ZELL_HARNESS_PROBE_EXTRA=1",
                                    "ZELL_HARNESS_PROBE_RELEASE=" + release.string()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text{ZELL_HARNESS_PROBE, "--format", "json", "--show-output",
                                    "--test-threads", "3", "--logfile", log_path.string(),
                                    "hang", "released"};
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  if (c.full_from_start) {
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(out[1], chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t probe = 0;
  ASSERT_EQ(posix_spawn(&probe, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);

  // Both hanging scenarios are inside their children, each of which has a grandchild; or, with
  // a full pipe, the log file has the start of the run and standard output is blocked.
  std::vector<pid_t> descendants;
  const bool started = wait_until([&] {
    if (c.full_from_start) return read_file(log_path).find("\"event\": \"started\"") != std::string::npos;
    return hanging_children_started(read_file(err_path), 2, descendants);
  });
  if (!started) ::kill(probe, SIGKILL);
  ASSERT_TRUE(started) << read_file(err_path);

  if (c.reader_gone) ::close(out[0]);
  std::ofstream(release) << "go";
  if (!c.reader_gone && !c.full_from_start) {
    // The write of "released"'s result (256 KiB, more than the pipe holds) has begun: it fills
    // the pipe and blocks.
    const int size = ::fcntl(out[0], F_GETPIPE_SZ);
    ASSERT_TRUE(wait_until([&] {
      int queued = 0;
      return ::ioctl(out[0], FIONREAD, &queued) == 0 && queued >= size / 2;
    }));
  }
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    ::kill(probe, c.signals[i]);
    if (i + 1 == c.signals.size()) continue;
    ASSERT_TRUE(wait_until([&] {
      return read_file(err_path).find("interrupt again to stop at once") != std::string::npos;
    })) << read_file(err_path);
  }
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t waited = 0;
  while ((waited = ::waitpid(probe, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waited == 0) {
    ::kill(probe, SIGKILL);
    ::waitpid(probe, &status, 0);
  }
  if (!c.reader_gone) ::close(out[0]);
  const std::string err = read_file(err_path);
  const std::string log = read_file(log_path);
  ASSERT_NE(waited, 0) << "still running after 20 s\n" << err;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
  EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << err;
  for (const auto& line : c.err_lines) {
    EXPECT_NE(err.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << err;
  }
  if (c.ends_by_itself) {
    EXPECT_EQ(err.find("stopped at once"), std::string::npos) << "the run did not end by itself:\n" << err;
  }
  if (!c.reason.empty()) {
    const std::string end = "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": ";
    EXPECT_NE(log.find(end), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(", \"reason\": \"" + c.reason + "\" }\n")) << log;
    for (const char* name : {"hang_a", "hang_b"}) {
      EXPECT_NE(log.find("{ \"type\": \"test\", \"name\": \"" + std::string(name) + "\", \"event\": \"failed\""),
                std::string::npos) << log;
    }
  }
  // Nothing left behind: no temporary directory, no child, no grandchild.
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << std::filesystem::directory_iterator(tmp)->path();
  for (const pid_t pid : descendants) {
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); })) << "process " << pid << " is still running";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, HarnessBlockedOutput,
    ::testing::Values(
        BlockedOutputCase{"reader stopped reading", false, {SIGTERM}, 143,
                          {"interrupted by SIGTERM: stopping 2 running scenarios; interrupt again to stop at once\n",
                           "error: interrupted by SIGTERM; stopped 2 running scenarios: hang_a, hang_b; 0 not started\n"},
                          "interrupted by SIGTERM", false, true},
        BlockedOutputCase{"reader stopped reading, interrupted twice", false, {SIGTERM, SIGTERM}, 143,
                          {"error: interrupted again; stopped at once\n"}, ""},
        BlockedOutputCase{"reader stopped reading before the run started", false, {SIGTERM}, 143,
                          {"interrupted by SIGTERM: stopping 0 running scenarios; interrupt again to stop at once\n",
                           "error: interrupted by SIGTERM; the run did not end within 10 s; stopped at once\n"},
                          "", true},
        BlockedOutputCase{"reader gone", true, {}, 101,
                          {"error: cannot write the report to standard output: Broken pipe\n"},
                          "cannot write the report to standard output: Broken pipe", false, true}),
    [](const ::testing::TestParamInfo<BlockedOutputCase>& row) {
      std::string name;
      for (const char ch : row.param.label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// The suite itself, started in an unusual environment: a temporary directory whose path is not
// UTF-8, relative, or named by an empty variable; standard streams closed; few descriptors. Each
// case runs the whole suite in a directory of its own, with HOME there too, and checks that
// nothing is left in the temporary directory and nothing made beside it.
struct SuiteEdgeCase {
  std::string label;
  std::string script;  // run by /bin/sh in the case's directory; "$@" is the suite and its arguments
  std::vector<std::string> args;
  Env env;  // on top of TMPDIR, TMP, TEMP and TEMPDIR removed and HOME set to the case's "home"
  std::string temp_name;  // the temporary directory, in the case's directory
  int exit_code;
  std::vector<std::string> passing = {};  // scenarios that pass (json events)
  std::string in_every_failure = {};      // each failing scenario's message holds it
  bool junit_report = false;              // the run writes report.xml: one whole report
};

std::set<std::string> entries_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().native());
  }
  return names;
}

TEST(Suite, StartsCleanInAnUnusualEnvironmentAndLeavesNothingBehind) {
  const std::string not_utf8 = "t\xff\xfe";
  const std::vector<std::string> json{"--format", "json"};
  const std::vector<std::string> junit{"--format", "junit", "--logfile", "report.xml"};
  const std::vector<std::string> all_pass{"handoff_child_defers_via_sentinel_exit_code", "handoff_child_does_not_wipe_inbox",
                                          "nested_psyche_layout", "trampoline_forwards_to_new_binary",
                                          "under_wrapper_env_causes_exit_2_and_defer_tag"};
  std::vector<SuiteEdgeCase> cases{
      // The sandboxes' paths reach the tool as they are; a scenario that needs a manifest to name
      // an install directory there says that JSON cannot.
      {"TMPDIR not UTF-8", "exec \"$@\"", json, {{"TMPDIR", "@/" + not_utf8}}, not_utf8, 101,
       {"handoff_child_does_not_wipe_inbox", "handoff_child_env_bypasses_duplicate_guard",
        "nested_psyche_layout", "psyche_relocate_on_start", "under_wrapper_env_without_handoff_polls_normally"},
       "is not UTF-8, so no plugin manifest can name it; set TMPDIR to a directory whose path is UTF-8"},
      {"TMPDIR relative", "exec \"$@\"", json, {{"TMPDIR", "t"}}, "t", 0, all_pass},
      {"TMPDIR relative, with a dot", "exec \"$@\"", json, {{"TMPDIR", "./t/"}}, "t", 0, all_pass},
      // As if unset: the next variable the system reads names the directory.
      {"TMPDIR empty", "exec \"$@\"", json, {{"TMPDIR", ""}, {"TMP", "@/t"}}, "t", 0, all_pass},
      {"standard output closed", "exec \"$@\" >&-", junit, {{"TMPDIR", "@/t"}}, "t", 0, {}, {}, true},
      {"all standard streams closed", "exec \"$@\" <&- >&- 2>&-", junit, {{"TMPDIR", "@/t"}}, "t", 0, {}, {}, true},
      // Most scenarios cannot start the tool (each run needs eight descriptors): they fail and say
      // why, and their sandboxes go all the same.
      {"eight descriptors", "ulimit -n 8 && exec \"$@\"", json, {{"TMPDIR", "@/t"}}, "t", 101, {},
       "Too many open files"},
  };
  // A file size limit below the tool's size (1 MiB): the scenarios that copy the tool fail and
  // say why, instead of the suite dying by SIGXFSZ; those that copy nothing pass. Put before the
  // row that a sanitized build leaves out.
  cases.insert(cases.end() - 1,
               {"file size limit", "ulimit -f 2048 && exec \"$@\"", json, {{"TMPDIR", "@/t"}}, "t", 101,
                {"handoff_child_does_not_wipe_inbox", "nested_psyche_layout"},
                "failed to copy test binary: File too large"});
  // A sanitizer's runtime needs descriptors of its own (UBSan's type checks read the memory
  // map), and stops the process when it gets none: the last row goes.
  if (kSanitized) cases.pop_back();
  const auto own = zell::runner::TempDir::create("zell-suite-edges");
  const auto runs = each_at_once(cases, [&own, &cases](const SuiteEdgeCase& c) {
    const auto dir = own.path() / std::to_string(&c - &cases.front());
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directory(dir / c.temp_name);
    zell::runner::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "cd \"$0\" && " + c.script, dir.string(), ZELL_SUITE};
    spec.args.insert(spec.args.end(), c.args.begin(), c.args.end());
    spec.env_removals = {"TMPDIR", "TMP", "TEMP", "TEMPDIR", "RUST_TEST_THREADS", "RUST_TEST_NOCAPTURE"};
    spec.env_overrides = {{"HOME", (dir / "home").string()}};
    for (auto [name, value] : c.env) {
      if (value.rfind("@/", 0) == 0) value = dir.string() + value.substr(1);
      spec.env_overrides.emplace_back(name, value);
    }
    spec.timeout = std::chrono::minutes(2);
    return zell::runner::run(spec);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& run = runs[i];
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(run) << run.error().description;
    EXPECT_EQ(run->exit_code, c.exit_code) << run->stdout_bytes << run->stderr_bytes;
    const auto dir = own.path() / std::to_string(i);
    std::set<std::string> expected{"home", c.temp_name};
    if (c.junit_report) expected.insert("report.xml");
    EXPECT_EQ(entries_in(dir), expected) << "made beside the temporary directory";
    EXPECT_EQ(entries_in(dir / c.temp_name), std::set<std::string>{}) << "left in the temporary directory";
    EXPECT_EQ(entries_in(dir / "home"), std::set<std::string>{}) << "made in the suite's own home";

    std::istringstream lines(run->stdout_bytes);
    std::map<std::string, std::string> outcome;
    for (std::string line; std::getline(lines, line);) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_discarded() || event["type"] != "test" || event["event"] == "started") continue;
      outcome[event["name"]] = event["event"];
      if (event["event"] == "failed") {
        EXPECT_NE(event["stdout"].get<std::string>().find(c.in_every_failure), std::string::npos)
            << event["stdout"];
      }
    }
    for (const auto& name : c.passing) EXPECT_EQ(outcome[name], "ok") << name;
    if (c.junit_report) {
      const std::string report = read_file(dir / "report.xml");
      EXPECT_EQ(report.find("<?xml"), 0u) << report;
      EXPECT_EQ(report.find("<?xml", 1), std::string::npos) << "more than one report:\n" << report;
      EXPECT_EQ(report.find("<testsuites>"), report.rfind("<testsuites>")) << report;
      EXPECT_TRUE(report.ends_with("</testsuites>\n")) << report;
    }
  }
}

// A temporary directory on a file system mounted noexec (common on hardened CI runners): the run
// names the directory and the reason before any scenario, instead of scenarios failing as if
// the tool could not be run.
TEST(Suite, ATemporaryDirectoryMountedNoexecIsNamedBeforeAnyScenario) {
  const auto own = zell::runner::TempDir::create("zell-suite-noexec");
  const auto mount_point = own.path() / "t";
  std::filesystem::create_directory(mount_point);
  const auto command = [](std::vector<std::string> args) {
    zell::runner::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "exec \"$@\"", "sh"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return zell::runner::run(spec);
  };
  const auto mounted =
      command({"mount", "-t", "tmpfs", "-o", "noexec,size=16m", "tmpfs", mount_point.string()});
  if (!mounted || mounted->exit_code != 0) {
    GTEST_SKIP() << "cannot mount a noexec tmpfs here (needs root and a mount namespace that "
                    "allows it): "
                 << (mounted ? mounted->stderr_bytes : mounted.error().description);
  }
  struct Unmount {
    std::function<void()> undo;
    ~Unmount() { undo(); }
  } unmount{[&] { (void)command({"umount", mount_point.string()}); }};

  zell::runner::ProcessSpec spec;
  spec.program = ZELL_SUITE;
  spec.env_overrides = {{"TMPDIR", mount_point.string()}};
  spec.timeout = std::chrono::minutes(2);
  const auto run = zell::runner::run(spec);
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 101);
  EXPECT_EQ(run->stdout_bytes, "") << "no scenario runs";
  EXPECT_EQ(run->stderr_bytes,
            "error: the temporary directory " + zell::text::debug_quoted_path(mount_point) +
                " is on a file system mounted noexec, where the copies of the tool the scenarios "
                "make cannot be run; set TMPDIR to a directory where programs may run\n");
  EXPECT_EQ(entries_in(mount_point), std::set<std::string>{});
  // Listing asks nothing of the environment.
  spec.args = {"--list"};
  const auto listed = zell::runner::run(spec);
  ASSERT_TRUE(listed) << listed.error().description;
  EXPECT_EQ(listed->exit_code, 0) << listed->stderr_bytes;
}

#else

TEST(HarnessInterrupt, StopsEveryChildRemovesEveryDirectoryAndReports) {
  GTEST_SKIP() << "sends POSIX signals; on Windows the console control handler takes their place";
}

TEST(Suite, StartsCleanInAnUnusualEnvironmentAndLeavesNothingBehind) {
  GTEST_SKIP() << "needs /bin/sh, byte-string paths, closed descriptors and ulimit -n";
}

#endif

// Every message of the harness's own, as a user reads it: each row runs the probe, and the rows'
// outputs together are compared with the golden list tests/unit/golden/harness_messages.txt.
// Run with ZELL_GOLDEN_UPDATE=1 to write the list anew after a deliberate change, then read
// its diff. Times, source lines of the probe and the probe's path are written as placeholders.
TEST(HarnessMessages, EveryMessageIsTheGoldenListsWordForWord) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    Env env;
  };
  const std::vector<Row> rows = {
      {"help", {"--help"}, {}},
      {"list", {"--list"}, {}},
      {"list, terse", {"--list", "--format", "terse"}, {}},
      {"run, pretty", {"--test-threads", "1"}, {}},
      {"run, terse", {"-q", "--test-threads", "1"}, {}},
      {"run, nothing selected", {"--exact", "no_such_entry"}, {}},
      {"run, colours", {"--color", "always", "--test-threads", "1", "fail_message", "pass_"}, {}},
      {"run, no colours", {"--color", "never", "--test-threads", "1", "fail_message", "pass_"}, {}},
      {"run, passing output shown", {"--show-output", "--exact", "pass_b"}, {}},
      {"run, stop at the first failure", {"--fail-fast", "--test-threads", "1", "fail_", "pass_a"}, {}},
      {"run, control bytes escaped",
       {"--exact", "control_bytes"},
       {{"ZELL_HARNESS_PROBE_EXTRA", "1"}}},
      {"run, report time", {"--report-time", "--exact", "pass_a"}, {}},
      {"run, an exception of no known type", {"--exact", "throws_unknown"},
       {{"ZELL_HARNESS_PROBE_THROW", "1"}}},
      {"unknown option", {"--bogus"}, {}},
      {"value given to a flag", {"--list=yes"}, {}},
      {"value missing", {"--logfile"}, {}},
      {"empty path", {"--logfile="}, {}},
      {"unknown format", {"--format", "xml"}, {}},
      {"unknown colour", {"--color", "sometimes"}, {}},
      {"unknown -Z", {"-Z", "other"}, {}},
      {"no threads", {"--test-threads", "0"}, {}},
      {"threads not a number", {"--test-threads", "x"}, {}},
      {"threads too large", {"--test-threads", "99999999999999999999"}, {}},
      {"seed not a number", {"--shuffle-seed", "x"}, {}},
      {"option given twice", {"--list", "--list"}, {}},
      {"options that exclude each other", {"--ignored", "--include-ignored"}, {}},
      {"threads variable", {}, {{"RUST_TEST_THREADS", "0"}}},
      {"time variable", {}, {{"RUST_TEST_TIME_INTEGRATION", "5"}}},
  };
  const std::string probe = ZELL_HARNESS_PROBE;
  const auto runs = each_at_once(rows, [&probe](const Row& row) {
    return run_captured(probe, row.args, row.env);
  });
  const std::regex source_line(R"(harness_probe\.cpp:\d+:\d+)");
  const std::regex time(R"(\d+\.\d+s)");
  const std::regex probe_note("most_slow_at_once=\\d+\n?");
  const auto normal = [&](const std::string& text) {
    std::string out = zell::unit_test::replace_all(text, probe, "PROBE");
    out = std::regex_replace(out, source_line, "harness_probe.cpp:LINE:COLUMN");
    out = std::regex_replace(out, time, "T.TTs");
    return std::regex_replace(out, probe_note, "");
  };
  std::string actual;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    actual += zell::unit_test::golden_record(
        rows[i].name, zell::unit_test::golden_command(rows[i].env, "PROBE", rows[i].args),
        runs[i].exit_code, normal(runs[i].out), normal(runs[i].err));
  }
  zell::unit_test::expect_golden(ZELL_HARNESS_GOLDEN, actual);
}

}  // namespace
