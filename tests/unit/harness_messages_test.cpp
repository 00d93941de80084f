// Every message of the harness's own, compared with its golden list.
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
using zell::unit_test::Env;
using zell::unit_test::run_captured;

namespace {

// Every message of the harness's own, as a user reads it: each row runs the probe, and the rows'
// outputs together are compared with the golden list tests/unit/golden/harness_messages.txt.
// Run with ZELL_GOLDEN_UPDATE=1 to write the list anew after a deliberate change, then read
// its diff. Times, source lines of the probe and the probe's path are written as placeholders.
TEST(HarnessMessages, EveryMessageIsTheGoldenListsWordForWord) {
  // One run of the probe: name labels its record in the list, and env holds the variables set for
  // it.
  struct Row {
    std::string name;
    std::vector<std::string> args;
    Env env;
  };
  // The records follow the order of these rows, so moving or renaming a row changes the golden
  // list as well. Rows that run several entries pass --test-threads 1 where the order of results
  // would otherwise depend on timing.
  const std::vector<Row> rows = {
      {"help", {"--help"}, {}},
      {"list", {"--list"}, {}},
      {"list, terse", {"--list", "--format", "terse"}, {}},
      {"run, pretty", {"--test-threads", "1"}, {}},
      {"run, terse", {"-q", "--test-threads", "1"}, {}},
      {"run, nothing selected", {"--exact", "no_such_entry"}, {}},
      {"run, filters that match nothing", {"pass_a", "tpyo", "nope"}, {}},
      {"run, nothing selected, warned", {"--no-tests=warn", "no_such_entry"}, {}},
      {"run, nothing selected, failed", {"--no-tests=fail", "no_such_entry"}, {}},
      {"run, --nocapture", {"--nocapture", "--test-threads", "1", "fail_message", "pass_b"}, {}},
      {"unknown --no-tests", {"--no-tests", "maybe"}, {}},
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
  // All rows run at once, but the results come back in row order, so runs[i] belongs to rows[i].
  // run_captured is used, not run_probe, since that would put --format=json before the arguments
  // by default and parse the output.
  const auto runs = each_at_once(rows, [&probe](const Row& row) {
    return run_captured(probe, row.args, row.env);
  });
  // Without this, any edit that shifts lines in the probe's source would change the list.
  const std::regex source_line(R"(harness_probe\.cpp:\d+:\d+)");
  // Takes any number of digits on either side of the point: "0.05s" and "0.051s" both become
  // "T.TTs".
  const std::regex time(R"(\d+\.\d+s)");
  // This line comes from the probe itself, not the harness, and its count depends on timing. The
  // optional line feed goes with it, so a run that wrote nothing else to standard error is
  // recorded as empty.
  const std::regex probe_note("most_slow_at_once=\\d+\n?");
  const auto normal = [&](const std::string& text) {
    // The path is replaced first, while it is still literal: a directory named "build-1.5s" would
    // be rewritten by the time pattern, and the path would then no longer match.
    std::string out = zell::unit_test::replace_all(text, probe, "PROBE");
    out = std::regex_replace(out, source_line, "harness_probe.cpp:LINE:COLUMN");
    out = std::regex_replace(out, time, "T.TTs");
    return std::regex_replace(out, probe_note, "");
  };
  std::string actual;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The command is built with "PROBE" in place of the real path, so it does not depend on the
    // build directory. The exit code goes in as it is, so a changed status shows up even where the
    // text stays the same.
    actual += zell::unit_test::golden_record(
        rows[i].name, zell::unit_test::golden_command(rows[i].env, "PROBE", rows[i].args),
        runs[i].exit_code, normal(runs[i].out), normal(runs[i].err));
  }
  // One comparison covers all rows, made after every run has ended, so a single failure can show
  // all the changed messages together.
  zell::unit_test::expect_golden(ZELL_HARNESS_GOLDEN, actual);
}

}  // namespace
