// Every message the reference tool writes of its own and the parser's errors (not the grammar's
// help texts, which the parser's tests hold), as a user reads it: the rows run the built `zell` one after another in one home, and
// what they wrote is compared with the golden list tests/unit/golden/zell_messages.txt. Run with
// ZELL_GOLDEN_UPDATE=1 to write the list anew after a deliberate change, then read its diff.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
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

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every spelling of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ZellMessages, EveryMessageIsTheGoldenListsWordForWord) {
  const auto home = zell::runner::TempDir::create("zell-messages");
  const fs::path kiv = home.path() / ".kiv";
  const fs::path manifest = home.path() / ".claude" / "plugins" / "installed_plugins.json";
  const std::string long_id(58, 'a');
  using Env = std::vector<std::pair<std::string, std::string>>;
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
      {"a message that is not UTF-8",
       {"poll", "bob", "--once", "--pulse-interval", "0"},
       {},
       [&] { write(kiv / "zellery" / "bob" / "inbox" / "m1.json", "caf\xe9"); }},
      {"a perch whose inbox cannot be made",
       {"poll", "dave", "--once", "--pulse-interval", "0"},
       {},
       [&] { write(kiv / "zellery" / "dave" / "inbox", "a file where the inbox goes"); }},
      {"a perch that cannot be made",
       {"poll", "carol", "--once", "--pulse-interval", "0"},
       {},
       [&] {
         fs::remove_all(kiv / "zellery");
         write(kiv / "zellery", "a file where the perches go");
       }},
      {"a manifest that is not JSON: nothing said, the command runs here", {"list"}, {}, [&] { write(manifest, "NOT JSON"); }},
      {"a home that is a file",
       {"list"},
       {{"HOME", (home.path() / "file").string()},
        {"USERPROFILE", (home.path() / "file").string()},
        {"KIV_HOME", (home.path() / "file").string()}},
       [&] {
         fs::remove(manifest);
         write(home.path() / "file", "");
       }},
      {"no home at all", {"list"}, {}, {}, true},
  };
  std::string actual;
  for (const Row& row : rows) {
    if (row.before) row.before();
    zell::runner::ProcessSpec spec;
    spec.program = ZELL_BINARY;
    spec.args = row.args;
    spec.env_removals.assign(contract::kCallerVars.begin(), contract::kCallerVars.end());
    if (row.homeless) {
      for (const char* name : {"HOME", "USERPROFILE", "KIV_HOME"}) spec.env_removals.emplace_back(name);
    } else {
      spec.env_overrides = {{"HOME", home.path().string()},
                            {"USERPROFILE", home.path().string()},
                            {"KIV_HOME", kiv.string()}};
    }
    spec.env_overrides.insert(spec.env_overrides.end(), row.env.begin(), row.env.end());
    spec.timeout = std::chrono::seconds(60);
    const auto run = zell::runner::run(spec);
    ASSERT_TRUE(run) << row.name << ": " << run.error().description;
    const auto normal = [&](std::string text) {
      text = replaced(std::move(text), home.path().string(), "HOME");
      text = replaced(std::move(text), home.path().generic_string(), "HOME");
      if constexpr (fs::path::preferred_separator == '\\') text = replaced(std::move(text), "\\", "/");
      text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"), "TIME");
      text = std::regex_replace(text, std::regex(R"(zell-\d+-TIME)"), "zell-PID-TIME");
      // The system's words for an error differ between systems.
      text = std::regex_replace(text, std::regex(R"((cannot create perch [^:\n]*: )[^\n]*)"),
                                "$1SYSTEM ERROR");
      return std::regex_replace(text, std::regex(R"((pid|"pid":) ?\d+)"), "$1 PID");
    };
    std::string line;
    for (const auto& [name, value] : row.env) line += name + "=" + normal(value) + " ";
    line += row.homeless ? "(no HOME) zell" : "zell";
    for (const auto& arg : row.args) line += " " + arg;
    actual += zell::unit_test::golden_record(row.name, line, run->exit_code,
                                             normal(run->stdout_bytes), normal(run->stderr_bytes));
  }
  zell::unit_test::expect_golden(ZELL_MESSAGES_GOLDEN, actual);
}

}  // namespace
