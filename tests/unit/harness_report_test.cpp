// The harness's reports, driven from outside through harness_probe: each format's shape beside
// libtest's, the log file, options read from libtest's variables, escapes, and what the reports
// say about the run.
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

using zell::unit_test::read_file;
using zell::unit_test::each_at_once;
using zell::unit_test::kEverything;
using zell::unit_test::Env;
using zell::unit_test::Outcomes;
using zell::unit_test::ProbeRun;
using zell::unit_test::probe_line_of;
using zell::unit_test::run_probe;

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
  EXPECT_NE(live.out.find("[print_while_unwinding] printed before\n"
                          "[print_while_unwinding] told while unwinding\n"),
            std::string::npos)
      << live.out;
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
  const auto dir = zell::runner::TempDir::create("zell-harness-log").value();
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
  const auto dir = zell::runner::TempDir::create("zell-harness-forge").value();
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
  const auto dir = zell::runner::TempDir::create("zell-harness-order").value();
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

TEST(Harness, AFailureSaysWhereTheCheckWasCalled) {
  // The location is the caller's line, not a line inside the checks, in every format.
  const auto fail_line = probe_line_of("zell::harness::fail(\"expected failure message\")");
  const auto eq_line = probe_line_of("zell::harness::require_eq(41, 42, \"numbers differ\")");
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

// --nocapture: every result line is whole, one scenario at a time as well (where the name would
// otherwise be written as the scenario starts), and what a scenario prints as it happens says
// whose it is.
TEST(Harness, NocaptureKeepsEveryResultLineWholeAndLabelsWhatIsPrinted) {
  for (const char* threads : {"1", "4"}) {
    const auto run = run_probe({"--nocapture", "--test-threads", threads, "fail_message", "pass_b"}, false,
                               {{"ZELL_HARNESS_PROBE_UNWIND", "1"}});
    EXPECT_EQ(run.exit_code, 101) << threads;
    EXPECT_NE(run.out.find("[pass_b] hello from pass_b\n"), std::string::npos) << threads << run.out;
    EXPECT_EQ(run.out.find("\nhello from pass_b"), std::string::npos) << threads << run.out;
    for (const char* line : {"\ntest pass_b ... ok\n", "\ntest fail_message ... FAILED\n"}) {
      EXPECT_NE(run.out.find(line), std::string::npos) << threads << ": " << line << "\nin:\n" << run.out;
    }
  }
  // Captured, one at a time, the name is still written as the scenario starts, as libtest does.
  const auto serial = run_probe({"--test-threads", "1", "pass_b"}, false);
  EXPECT_NE(serial.out.find("\ntest pass_b ... ok\n"), std::string::npos) << serial.out;
}

// A scenario that runs long is told while it runs, in libtest's words, on a line of its own:
// pretty and terse (not one at a time in pretty, where its name is on the screen already), and
// libtest's timeout event in json. The probe's scenario ends once the test has seen the notice.
TEST(Harness, AScenarioThatRunsLongIsToldWhileItRuns) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> parts;
  };
  const std::vector<Row> rows{
      {{"released", "pass_a"},
       {"\ntest released has been running for over 1 seconds\n", "\ntest released ... ok\n"}},
      // (Where pass_a's dot stands depends on when it ends; the notice has a line of its own.)
      {{"-q", "released", "pass_a"}, {"\ntest released has been running for over 1 seconds\n"}},
      {{"--format", "json", "released", "pass_a"},
       {"{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"released\" }\n"
        "{ \"type\": \"test\", \"name\": \"released\", \"event\": \"ok\""}},
  };
  for (const Row& row : rows) {
    const auto dir = zell::runner::TempDir::create("zell-harness-long").value();
    const auto log = dir.path() / "log";
    const auto release = dir.path() / "release";
    std::vector<std::string> args{"--logfile", log.string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto running = std::async(std::launch::async, [&] {
      return run_probe(args, false,
                       {{"ZELL_HARNESS_PROBE_RELEASE", release.string()},
                        {"ZELL_HARNESS_PROBE_LONG_RUNNING_MS", "1000"}});
    });
    const bool told = zell::unit_test::wait_until([&] {
      const std::string text = read_file(log);
      return text.find("has been running for over") != std::string::npos ||
             text.find("\"timeout\"") != std::string::npos;
    });
    std::ofstream(release).put('\n');
    const auto run = running.get();
    ASSERT_TRUE(told) << row.args[0] << "\n" << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const auto& part : row.parts) {
      EXPECT_NE(run.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << run.out;
    }
  }
  // One at a time in pretty, the name is on the screen already: no notice, as in libtest.
  const auto dir = zell::runner::TempDir::create("zell-harness-long").value();
  std::ofstream(dir.path() / "release").put('\n');
  const auto serial = run_probe({"--test-threads", "1", "released"}, false,
                                {{"ZELL_HARNESS_PROBE_RELEASE", (dir.path() / "release").string()},
                                 {"ZELL_HARNESS_PROBE_LONG_RUNNING_MS", "0"}});
  EXPECT_EQ(serial.out.find("has been running"), std::string::npos) << serial.out;
}

// A filter that matches nothing is named on standard error, and the run keeps libtest's status;
// --no-tests decides what a run that selects nothing ends with.
TEST(Harness, AFilterThatMatchesNothingIsNamedAndNoTestsDecidesTheStatus) {
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // all of standard error after the facts line, when there is one
    std::vector<std::string> out_parts = {};
  };
  const std::vector<Row> rows{
      {{"pas_a"}, 0, "warning: no scenario matches the filter \"pas_a\"\n",
       {"test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out;"}},
      {{"pass_a", "tpyo", "nope"}, 0, "warning: no scenario matches the filters \"tpyo\", \"nope\"\n",
       {"test pass_a ... ok\n"}},
      {{"--exact", "pass"}, 0, "warning: no scenario matches the filter \"pass\" (--exact: whole names)\n"},
      {{"pass_a"}, 0, ""},
      {{"--no-tests=pass", "--skip", "_"}, 0, ""},
      {{"--no-tests", "warn", "pas_a"}, 0,
       "warning: no scenario matches the filter \"pas_a\"\nwarning: no scenario ran\n"},
      {{"--no-tests=warn", "pass_a"}, 0, ""},
      {{"--no-tests=fail", "pas_a"}, 101, "warning: no scenario matches the filter \"pas_a\"\n",
       {"\nerror: no scenario ran (--no-tests=fail)\n\ntest result: FAILED. 0 passed; 0 failed;"}},
      {{"--no-tests=fail", "--format", "junit", "pas_a"}, 101, "warning: no scenario matches the filter \"pas_a\"\n",
       {"errors=\"1\"", "<system-err>no scenario ran (--no-tests=fail)</system-err>"}},
      {{"--no-tests=fail", "pass_a"}, 0, ""},
  };
  for (const Row& row : rows) {
    const auto run = run_probe(row.args, false);
    EXPECT_EQ(run.exit_code, row.exit_code) << row.args[0] << "\n" << run.out << run.err;
    std::string err = run.err.substr(0, run.err.find("most_slow_at_once="));
    EXPECT_EQ(err, row.err) << row.args[0];
    for (const auto& part : row.out_parts) {
      EXPECT_NE(run.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << run.out;
    }
  }
  const auto refused = run_probe({"--no-tests=maybe"}, false);
  EXPECT_EQ(refused.exit_code, 101);
  EXPECT_NE(refused.err.find("--no-tests"), std::string::npos) << refused.err;
}

const Env kExtra{{"ZELL_HARNESS_PROBE_EXTRA", "1"}};

// In every format: the machine-readable ones carry the escapes the human ones show, so that a
// consumer that shows the decoded text (a CI page of the JSON or the JUnit report) gets none of
// the tool's control characters either.
TEST(Harness, ControlBytesAreEscapedInEveryFormat) {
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
    EXPECT_NE(text.find("out \\u{1b}[31mred\\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bytes \\u{1b}[2J and \\r and \\u{7} end\nsecond\tline\n"),
              std::string::npos)
        << text;
    for (const char raw : {'\x1b', '\r', '\x07'}) {
      EXPECT_EQ(text.find(raw), std::string::npos) << "json: raw byte " << int(raw);
    }
  }
  EXPECT_TRUE(found) << json.out;
}

// The bidirectional controls, which reorder the text after them on a terminal, and the C1
// controls (U+0080 to U+009F, a CSI among them), which a terminal may obey as escapes; and
// their neighbours, which do neither and stay as they are.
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
      {"\xC2\x80", "\\u{80}"}, {"\xC2\x9B", "\\u{9b}"}, {"\xC2\x9F", "\\u{9f}"},
      {"\xC2\xA0", ""}, {"\xC3\x80", ""},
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

TEST(Harness, JunitAttributesKeepLineBreaksAndTabsAndEscapeControls) {
  const auto run = run_probe({"--format", "junit", "control_bytes"}, false, kExtra);
  EXPECT_EQ(run.exit_code, 101);
  // Raw in an attribute, an XML reader would read each as a space; the controls are escaped as
  // the human formats escape them.
  EXPECT_NE(run.out.find("message=\"bytes \\u{1b}[2J and \\r and \\u{7} end&#10;second&#9;line\""),
            std::string::npos)
      << run.out;
  // In text a line feed and a tab stay as they are.
  EXPECT_NE(run.out.find("out \\u{1b}[31mred\\r\nthread"), std::string::npos) << run.out;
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

// A run whose scenarios all pass fails as a whole for the suite's end check, asked once after
// them: every format gives the reason, and the exit status is the failed run's.
TEST(HarnessEndCheck, AReasonFailsTheRunInEveryFormat) {
  const std::string reason = "the tool changed \x1b[2J";
  const Env env{{"ZELL_HARNESS_PROBE_END", reason}};
  struct Case {
    std::string format;
    std::vector<std::string> texts;  // each in the report
  };
  const std::vector<Case> cases{
      {"pretty", {"\nerror: the tool changed \\u{1b}[2J\n\ntest result: FAILED. 2 passed; 0 failed;"}},
      {"terse", {"\nerror: the tool changed \\u{1b}[2J\n\ntest result: FAILED. 2 passed; 0 failed;"}},
      {"json", {"{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 2, \"failed\": 0,",
                "\"reason\": \"the tool changed \\\\u{1b}[2J\" }"}},
      {"junit", {"tests=\"2\" failures=\"0\" errors=\"1\"",
                 "<system-err>the tool changed \\u{1b}[2J</system-err>"}},
  };
  for (const auto& c : cases) {
    const auto run = run_probe({"--format", c.format, "pass"}, false, env);
    EXPECT_EQ(run.exit_code, 101) << c.format << run.out << run.err;
    for (const auto& text : c.texts) {
      EXPECT_NE(run.out.find(text), std::string::npos) << c.format << ": " << text << "\n" << run.out;
    }
    EXPECT_EQ(run.err.find("end checked\n"), run.err.rfind("end checked\n")) << "asked once";
    EXPECT_NE(run.err.find("end checked\n"), std::string::npos) << c.format << run.err;
  }
  // Not asked for a listing, nor does it fail one.
  const auto list = run_probe({"--list"}, false, env);
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.err.find("end checked"), std::string::npos) << list.err;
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
