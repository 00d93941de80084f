// What the suite's reports say about the CLI under test: its path and its answer to --version,
// with stand-ins that answer, hang, stay silent or refuse.
#include "scenarios/cli_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "runner/file_copy.h"
#include "runner/temp_dir.h"
#include "fixtures/cli_under_test.h"
#include "text/path.h"
#include "text/quote.h"
#include "exported_variable.h"

namespace {

namespace fs = std::filesystem;
using zell::scenarios::describe_cli;

// A stand-in that answers gets all the time a loaded machine (or an emulator) may need; one that
// never answers gets the suite's own time (none given), which its reason then names.
constexpr std::chrono::milliseconds kAmple = std::chrono::minutes(1);

struct FactsCase {
  std::string role;        // the stand-in's behaviour (see version_stand_in.cpp)
  std::string property;    // the property that holds the answer, or why there is none
  std::string value;       // its value
  std::optional<std::chrono::milliseconds> answer_time = kAmple;
};

void PrintTo(const FactsCase& c, std::ostream* os) { *os << c.role; }

class CliFacts : public ::testing::TestWithParam<FactsCase> {};

// The stand-in copied as `<dir>/a "quoted" dir/<role>` (`a quoted\dir` on Windows, whose names
// cannot hold a double quote): the path shows in the line as quoted, escapes and all.
#ifdef _WIN32
const char* const kQuotedDir = "a quoted";
const char* const kQuotedDirShown = "a quoted\\\\";
#else
const char* const kQuotedDir = "a \"quoted\" dir";
const char* const kQuotedDirShown = "a \\\"quoted\\\" dir";
#endif

TEST_P(CliFacts, NameThePathAndTheAnswerOrWhyThereIsNone) {
  const auto& c = GetParam();
  const auto temp = zell::runner::TempDir::create("zell-cli-facts").value();
  const fs::path stand_in(ZELL_VERSION_STAND_IN);
  const fs::path dir = temp.path() / kQuotedDir;
  fs::create_directories(dir);
  const fs::path cli = dir / (c.role + stand_in.extension().string());
  ASSERT_TRUE(zell::runner::copy_executable(stand_in, cli));

  const auto facts = c.answer_time ? describe_cli(cli, *c.answer_time) : describe_cli(cli);
  ASSERT_EQ(facts.properties.size(), 2u);
  EXPECT_EQ(facts.properties[0].name, "cli_under_test");
  EXPECT_EQ(facts.properties[0].value, zell::text::path_text(cli));
  EXPECT_EQ(facts.properties[1].name, c.property);
  EXPECT_EQ(facts.properties[1].value, c.value);
  const std::string quoted_dir = zell::text::debug_quoted_path(cli);
  const std::string shown = c.property == "cli_under_test_version" ? "--version: " + c.value : c.value;
  EXPECT_EQ(facts.line, "CLI under test: " + quoted_dir + " (" + shown + ")");
  EXPECT_NE(facts.line.find(kQuotedDirShown), std::string::npos) << facts.line;
}

std::string long_answer() {
  // The limit, 200 bytes, falls inside the 100th "é": the line ends before it.
  std::string line = "x";
  for (int i = 0; i < 99; ++i) line += "\xc3\xa9";
  return line + "\u2026";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CliFacts,
    ::testing::Values(
        // Asked with --version alone and the trampoline guard on; the first line with text,
        // trimmed.
        FactsCase{"answers", "cli_under_test_version", "stand-in --version guard=1"},
        FactsCase{"long", "cli_under_test_version", long_answer()},
        FactsCase{"hangs", "cli_under_test_no_version", "no answer to --version within 1 s", std::nullopt},
        FactsCase{"silent", "cli_under_test_no_version", "--version printed no line on standard output"},
        FactsCase{"refuses", "cli_under_test_no_version", "--version exited with 2"}),
    [](const ::testing::TestParamInfo<FactsCase>& param) { return param.param.role; });

TEST(CliFacts, TheReferenceToolAnswersWithItsVersion) {
  const auto facts = describe_cli(zell::fixtures::cli_under_test_path(), kAmple);
  ASSERT_EQ(facts.properties.size(), 2u);
  EXPECT_EQ(facts.properties[1].name, "cli_under_test_version");
  EXPECT_EQ(facts.properties[1].value, "zell " + std::string(zell::cli::kVersion));
}

TEST(CliFacts, AMissingToolIsNamedWithWhyItCouldNotBeAsked) {
  const auto temp = zell::runner::TempDir::create("zell-cli-facts").value();
  const auto facts = describe_cli(temp.path() / "missing" / "zell", kAmple);
  ASSERT_EQ(facts.properties.size(), 2u);
  EXPECT_EQ(facts.properties[1].name, "cli_under_test_no_version");
  EXPECT_EQ(facts.properties[1].value.rfind("--version could not be run: ", 0), 0u)
      << facts.properties[1].value;
}

// Asked in a home of its own, which is gone afterwards: a build that writes into its home at start
// leaves the caller's as it was, and its temporary files go with that home.
TEST(CliFacts, TheVersionIsAskedInAThrowAwayHome) {
  const auto temp = zell::runner::TempDir::create("zell-cli-facts").value();
  const fs::path real_home = temp.path() / "real-home";
  fs::create_directories(real_home);
  const zell::unit_test::ExportedVariable home("HOME", zell::text::path_bytes(real_home));
  const zell::unit_test::ExportedVariable kiv("KIV_HOME", zell::text::path_bytes(real_home / ".kiv"));
  const fs::path cli = temp.path() / ("homes" + fs::path(ZELL_VERSION_STAND_IN).extension().string());
  ASSERT_TRUE(zell::runner::copy_executable(ZELL_VERSION_STAND_IN, cli));

  const auto facts = describe_cli(cli, kAmple);
  ASSERT_EQ(facts.properties.size(), 2u);
  ASSERT_EQ(facts.properties[1].name, "cli_under_test_version") << facts.properties[1].value;
  const std::string answer = facts.properties[1].value;
  const auto field = [&answer](const std::string& name) {
    const auto at = answer.find(name + "=");
    if (at == std::string::npos) return std::string();
    const auto end = answer.find(' ', at);
    return answer.substr(at + name.size() + 1,
                         end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
  };
  const fs::path used_home = field("home");
  EXPECT_FALSE(used_home.empty()) << answer;
  EXPECT_NE(used_home, real_home);
  EXPECT_EQ(field("kiv"), ".kiv") << answer;
  EXPECT_EQ(field("tmp"), "tmp") << answer;
  EXPECT_FALSE(fs::exists(used_home)) << "the throw-away home is removed";
  EXPECT_TRUE(fs::is_empty(real_home)) << "the caller's home is left as it was";
}

// Every build a run tests is named: the CLI under test, then each peer by its place, with its
// path and its answer (or why there is none), in the line and the properties alike.
TEST(CliFacts, EveryPeerIsNamedAfterTheCliUnderTest) {
  const auto temp = zell::runner::TempDir::create("zell-cli-facts").value();
  const fs::path stand_in(ZELL_VERSION_STAND_IN);
  const fs::path answers = temp.path() / ("answers" + stand_in.extension().string());
  ASSERT_TRUE(zell::runner::copy_executable(stand_in, answers));
  const fs::path missing = temp.path() / "missing" / "zell";
  const std::vector<fs::path> peers{answers, missing};

  const auto facts =
      zell::scenarios::describe_builds(zell::fixtures::cli_under_test_path(), peers, kAmple);
  std::vector<std::string> names;
  for (const auto& p : facts.properties) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"cli_under_test", "cli_under_test_version", "peer1",
                                             "peer1_version", "peer2", "peer2_no_version"}));
  EXPECT_EQ(facts.properties[2].value, zell::text::path_text(answers));
  EXPECT_EQ(facts.properties[3].value, "stand-in --version guard=1");
  EXPECT_EQ(facts.properties[4].value, zell::text::path_text(missing));
  const std::string peer1 = "; peer1: " + zell::text::debug_quoted_path(answers) +
                            " (--version: stand-in --version guard=1); peer2: " +
                            zell::text::debug_quoted_path(missing) + " (--version could not be run: ";
  EXPECT_EQ(facts.line.rfind("CLI under test: ", 0), 0u) << facts.line;
  EXPECT_NE(facts.line.find(peer1), std::string::npos) << facts.line;
}

// A peer that cannot be run stops the run, named; one that runs, whatever it answers, does not.
TEST(CliFacts, APeerThatCannotBeRunIsRefusedByName) {
  const auto temp = zell::runner::TempDir::create("zell-cli-facts").value();
  const fs::path stand_in(ZELL_VERSION_STAND_IN);
  const fs::path refuses = temp.path() / ("refuses" + stand_in.extension().string());
  ASSERT_TRUE(zell::runner::copy_executable(stand_in, refuses));
  EXPECT_TRUE(zell::scenarios::check_peers(std::vector<fs::path>{refuses}, kAmple));

  const fs::path missing = temp.path() / "missing" / "zell";
  const auto refused = zell::scenarios::check_peers(std::vector<fs::path>{refuses, missing}, kAmple);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("the peer build peer2, " + zell::text::debug_quoted_path(missing) +
                                      ", cannot be run (--version could not be run: ",
                                  0),
            0u)
      << refused.error();
}

// The probe runs a copy: a build whose `--version` rewrites its own file (a self-update) rewrites
// the copy, and the file under test is the one it was.
TEST(CliFacts, TheVersionIsAskedOfACopy) {
  const auto temp = zell::runner::TempDir::create("zell-cli-facts").value();
  const fs::path cli =
      temp.path() / ("rewrites" + fs::path(ZELL_VERSION_STAND_IN).extension().string());
  ASSERT_TRUE(zell::runner::copy_executable(ZELL_VERSION_STAND_IN, cli));
  const std::string before = zell::scenarios::cli_fingerprint(cli);

  const auto facts = describe_cli(cli, kAmple);
  ASSERT_EQ(facts.properties.size(), 2u);
  ASSERT_EQ(facts.properties[1].name, "cli_under_test_version") << facts.properties[1].value;
  EXPECT_EQ(facts.properties[1].value.rfind("rewrote ", 0), 0u) << facts.properties[1].value;
#ifndef _WIN32
  // (Windows refuses to replace a running executable: there the rename fails, and what shows is
  // that the probe ran another name than the tested file's.)
  EXPECT_EQ(facts.properties[1].value.find("failed"), std::string::npos)
      << "the copy must have been rewritten: " << facts.properties[1].value;
#endif
  EXPECT_EQ(facts.properties[1].value.find(zell::text::path_text(cli)), std::string::npos)
      << "the probe ran the file under test itself: " << facts.properties[1].value;
  EXPECT_EQ(zell::scenarios::cli_fingerprint(cli), before);
}

// The file under test across a run: the same file passes, and one whose bytes or size changed, or
// that is gone, fails the run with a reason that names it and both fingerprints.
TEST(CliFacts, AFileThatChangedDuringTheRunFailsIt) {
  const auto temp = zell::runner::TempDir::create("zell-cli-facts").value();
  const fs::path cli = temp.path() / "zell";
  const auto write = [&cli](const std::string& bytes) {
    std::ofstream(cli, std::ios::binary | std::ios::trunc) << bytes;
  };
  write("build one");
  zell::scenarios::CliFileWatch unstarted(cli);
  EXPECT_EQ(unstarted.change(), std::nullopt) << "nothing to compare before the start";

  struct Case {
    std::string name;
    std::string end;  // the file's bytes at the end; empty: removed
    bool changed;
  };
  for (const Case& c : {Case{"same bytes", "build one", false},
                        Case{"same size, other bytes", "build two", true},
                        Case{"longer", "build one!", true}, Case{"removed", "", true}}) {
    write("build one");
    zell::scenarios::CliFileWatch watch(cli);
    watch.take_start();
    if (c.end.empty()) {
      fs::remove(cli);
    } else {
      write(c.end);
    }
    const auto change = watch.change();
    ASSERT_EQ(change.has_value(), c.changed) << c.name << ": " << change.value_or("");
    if (!change) continue;
    EXPECT_NE(change->find(zell::text::debug_quoted_path(cli) + " changed during the run"),
              std::string::npos)
        << c.name << ": " << *change;
    EXPECT_NE(change->find("at the start: 9 bytes, hash "), std::string::npos) << *change;
    const std::string end = c.end.empty() ? "at the end: unreadable"
                                          : "at the end: " + std::to_string(c.end.size()) + " bytes";
    EXPECT_NE(change->find(end), std::string::npos)
        << c.name << ": " << *change;
  }
}

}  // namespace
