// Every message the reference tool writes of its own and the parser's errors (not the grammar's
// help texts, which the parser's tests hold), as a user reads it: the rows run the built `zell`
// one after another in one home, and what they wrote is compared with the golden list
// tests/unit/golden/zell_messages.txt. Run with ZELL_GOLDEN_UPDATE=1 to write the list anew after
// a deliberate change, then read its diff.
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "handoff/contract.h"
#include "runner/process.h"
#include "runner/temp_dir.h"
#include "golden_list.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
namespace contract = zell::contract;
using zell::unit_test::replace_all;
using zell::unit_test::write_file;

// Runs the built tool once per row, in table order and in one shared temporary home, and gathers
// each command line, exit code and both output streams into one text. Each row may first change
// the home through its before function, and what a run leaves behind is there for the next. Text
// that varies by machine or run is replaced with placeholders before it is recorded. The
// comparison with the golden list comes once, after the last row, so moving or adding a row can
// change the records that follow it.
TEST(ZellMessages, EveryMessageIsTheGoldenListsWordForWord) {
  const auto home = zell::runner::TempDir::create("zell-messages").value();
  const fs::path kiv = home.path() / ".kiv";
  const fs::path manifest = home.path() / ".claude" / "plugins" / "installed_plugins.json";
  // One character over the limit for a live agent's id: 58 plus the 7 of "-psyche" makes 65, and a
  // perch id may have 64.
  const std::string long_id(58, 'a');
  using Env = std::vector<std::pair<std::string, std::string>>;
  // Rows are filled by position, so a new field belongs at the end with a default, as homeless
  // has; elsewhere it would shift the values of the existing rows.
  struct Row {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::function<void()> before;  // what the row's home holds, made before it runs
    bool homeless = false;         // run without HOME, USERPROFILE and KIV_HOME
  };
  const std::vector<Row> rows = {
      // What the parser says of a command line it cannot take.
      {"an unknown command", {"bogus"}, {}, {}},
      {"a required argument missing", {"poll"}, {}, {}},
      {"an argument too many", {"list", "extra"}, {}, {}},
      {"a value for a flag", {"list", "--verbose=yes"}, {}, {}},
      {"a value that is no number", {"poll", "bob", "--pulse-interval", "x"}, {}, {}},
      {"a flag given twice", {"poll", "bob", "--once", "--once"}, {}, {}},
      {"a command this build lacks", {"send", "bob", "hi"}, {}, {}},
      {"a subcommand option this build lacks", {"list", "--here"}, {}, {}},
      {"help of the help command", {"help", "help"}, {}, {}},
      {"an id that names a path", {"poll", "../x"}, {}, {}},
      {"whoami without a session", {"whoami"}, {}, {}},
      {"whoami of a session with no perch", {"whoami"}, {{"ZELL_SESSION_ID", "s1"}}, {}},
      {"list, nothing registered", {"list", "--all"}, {}, {}},
      {"list, nobody online", {"list"}, {}, {}},
      {"list, nobody offline", {"list", "--offline"}, {}, {}},
      {"live stop without an id", {"live", "stop"}, {}, {}},
      {"live stop of an unknown agent", {"live", "stop", "nobody"}, {}, {}},
      {"live stop --all with none running", {"live", "stop", "--all"}, {}, {}},
      {"live start", {"live", "start", "ag"}, {}, {}},
      {"live start again", {"live", "start", "ag"}, {}, {}},
      {"list, online", {"list"}, {}, {}},
      {"list, online, verbose", {"list", "--verbose"}, {}, {}},
      {"live stop", {"live", "stop", "ag"}, {}, {}},
      {"live stop again", {"live", "stop", "ag"}, {}, {}},
      {"list, offline", {"list", "--offline"}, {}, {}},
      {"live start of an id too long", {"live", "start", long_id}, {}, {}},
      {"live start, the legacy psyche perch a file",
       {"live", "start", "old1"},
       {},
       [&] { write_file(kiv / "zellery" / "old1-psyche", "a file where a perch was"); }},
      {"live start, a file where the legacy psyche perch moves to",
       {"live", "start", "old2"},
       {},
       [&] {
         // The legacy perch has to exist as a directory, or there would be nothing to move and the
         // blocking file would not be met on that path.
         fs::create_directories(kiv / "zellery" / "old2-psyche" / "inbox");
         write_file(kiv / "zellery" / "old2" / "nested", "a file where the psyche perches go");
       }},
      {"a message that is not UTF-8",
       {"poll", "bob", "--once", "--pulse-interval", "0"},
       {},
       [&] { write_file(kiv / "zellery" / "bob" / "inbox" / "m1.json", "caf\xe9"); }},
      {"a perch whose inbox cannot be made",
       {"poll", "dave", "--once", "--pulse-interval", "0"},
       {},
       [&] { write_file(kiv / "zellery" / "dave" / "inbox", "a file where the inbox goes"); }},
      {"a perch whose status cannot be written",
       {"poll", "erin", "--once", "--pulse-interval", "0"},
       {},
       [&] { write_file(kiv / "zellery" / "erin" / "status" / "keep", "a directory where the status goes"); }},
      {"a perch that cannot be made",
       {"poll", "carol", "--once", "--pulse-interval", "0"},
       {},
       [&] {
         // Earlier rows have filled this directory, and a file can take its place only once it is
         // gone. This wipes every perch, so rows that need one must come before.
         fs::remove_all(kiv / "zellery");
         write_file(kiv / "zellery", "a file where the perches go");
       }},
      {"a manifest that is not JSON: nothing said, the command runs here",
       {"list"},
       {},
       [&] { write_file(manifest, "NOT JSON"); }},
      {"a home that is a file",
       {"list"},
       {{"HOME", (home.path() / "file").string()},
        {"USERPROFILE", (home.path() / "file").string()},
        {"KIV_HOME", (home.path() / "file").string()}},
       [&] {
         // Clears away the previous row's manifest, so that this row differs only in its home.
         fs::remove(manifest);
         write_file(home.path() / "file", "");
       }},
      {"no home at all", {"list"}, {}, {}, true},
  };
  // What differs from machine to machine, as placeholders: the home, times, pids, and the
  // system's words for an error.
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
  // Matches only after the time has been replaced, since it looks for the word TIME and not for
  // digits.
  const std::regex session(R"(zell-\d+-TIME)");
  // Keeps the text up to the colon after the path and drops the rest of the line. The path part
  // may hold no colon, so the home, which has a drive letter on Windows, must already be replaced.
  const std::regex system_error(R"(((?:cannot create perch|cannot write) [^:\n]*: )[^\n]*)");
  // Covers both prose and JSON: "pid 123" becomes "pid PID", and "pid":123 becomes "pid": PID,
  // with a space added.
  const std::regex pid(R"((pid|"pid":) ?\d+)");
  // The order of the steps matters: the home goes first in its escaped, native and forward-slash
  // spellings, while its separators are still as the tool wrote them, and the patterns follow.
  const auto normal = [&](const std::string& text) {
    // A quoted path shows each backslash escaped (Windows).
    std::string out = replace_all(text, replace_all(home.path().string(), "\\", "\\\\"), "HOME");
    out = replace_all(std::move(out), home.path().string(), "HOME");
    out = replace_all(std::move(out), home.path().generic_string(), "HOME");
    if constexpr (fs::path::preferred_separator == '\\') {
      // Doubled backslashes go first; replacing single ones first would turn each pair into two
      // slashes.
      out = replace_all(std::move(out), "\\\\", "/");
      out = replace_all(std::move(out), "\\", "/");
    }
    out = std::regex_replace(out, time, "TIME");
    out = std::regex_replace(out, session, "zell-PID-TIME");
    out = std::regex_replace(out, system_error, "$1SYSTEM ERROR");
    return std::regex_replace(out, pid, "$1 PID");
  };
  std::string actual;
  for (const Row& row : rows) {
    if (row.before) row.before();
    zell::runner::ProcessSpec spec;
    spec.program = ZELL_BINARY;
    spec.args = row.args;
    // The caller's own variables are taken out of the child's environment, so that the shell
    // running the tests does not colour the output.
    spec.env_removals.assign(contract::kCallerVars.begin(), contract::kCallerVars.end());
    if (row.homeless) {
      for (const auto name : {contract::kHomeVar, contract::kUserProfileVar, contract::kKivHomeVar}) {
        spec.env_removals.emplace_back(name);
      }
    } else {
      spec.env_overrides = {{std::string(contract::kHomeVar), home.path().string()},
                            {std::string(contract::kUserProfileVar), home.path().string()},
                            {std::string(contract::kKivHomeVar), kiv.string()}};
    }
    // Appended after the defaults: the row whose home is a file names HOME, USERPROFILE and
    // KIV_HOME again and relies on its later values being used.
    spec.env_overrides.insert(spec.env_overrides.end(), row.env.begin(), row.env.end());
    spec.timeout = std::chrono::seconds(60);
    const auto run = zell::runner::run(spec);
    // Fails only when the run itself gives no result; a non-zero exit code is an expected outcome
    // and goes into the record. It ends the test, as later rows build on this one.
    ASSERT_TRUE(run) << row.name << ": " << run.error().description;
    Env shown_env;
    // Values can hold the temporary path and are normalized like the output. The arguments are
    // recorded as they stand, so a row must not put a path of this machine there.
    for (const auto& [name, value] : row.env) shown_env.emplace_back(name, normal(value));
    const std::string line = zell::unit_test::golden_command(
        shown_env, row.homeless ? "(no HOME) zell" : "zell", row.args);
    actual += zell::unit_test::golden_record(row.name, line, run->exit_code,
                                             normal(run->stdout_bytes), normal(run->stderr_bytes));
  }
  zell::unit_test::expect_golden(ZELL_MESSAGES_GOLDEN, actual);
}

}  // namespace
