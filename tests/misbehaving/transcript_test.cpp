// What a failure of the suite tells, in each format, when a build of the tool misbehaves: the
// failure's own message, then the runs of the tool (the command with the switches, how it ended,
// excerpts of its streams), what the sandbox held, and the line that runs the scenario again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../unit/rerun_line.h"
#include "runner/process.h"
#include "runner/temp_dir.h"
#include "text/quote.h"

namespace {

struct Format {
  std::string name;
  // The failed scenario's block as the format writes it, made plain text again.
  std::string (*failure_block)(const std::string& out);
};

std::string after(const std::string& out, const std::string& start) {
  const auto at = out.find(start);
  return at == std::string::npos ? std::string() : out.substr(at);
}

std::string json_failure(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "failed" && event.value("type", "") == "test") {
      return event.value("stdout", "");
    }
  }
  return {};
}

std::string xml_plain(std::string text) {
  for (const auto& [entity, plain] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path as the manifest's JSON holds it.
std::string json_body(const std::filesystem::path& path) {
  const std::string quoted = nlohmann::json(path.string()).dump();
  return quoted.substr(1, quoted.size() - 2);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using zell::unit_test::rerun_line;

const std::vector<Format> kFormats = {
    {"pretty", [](const std::string& out) { return after(out, "---- trampoline_guard"); }},
    {"terse", [](const std::string& out) { return after(out, "---- trampoline_guard"); }},
    {"json", &json_failure},
    {"junit", [](const std::string& out) { return xml_plain(after(out, "name=\"trampoline_guard")); }},
};

TEST(FailureTranscript, EveryFormatTellsTheRunsTheSandboxAndHowToRunItAgain) {
  const std::string scenario = "trampoline_guard_breaks_infinite_loop";
  const std::string exe = std::string("zell") + (ZELL_EXE_SUFFIX);
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const zell::runner::ProcessSpec spec{ZELL_MISBEHAVING_SUITE,
                                         {"--format", format.name, "--exact", scenario},
                                         {{"ZELL_MISBEHAVE", "ignores-guard"}},
                                         std::chrono::seconds(120)};
    const auto run = zell::runner::run(spec);
    ASSERT_TRUE(run) << run.error().description;
    EXPECT_EQ(run->exit_code, 101);
    const std::string block = format.failure_block(run->stdout_bytes);
    std::size_t at = 0;
    for (const std::string& part : {
             std::string("HANDOFF marker must not appear when guard is set"),
             "\nruns of the CLI under test, in order:\n1. `" + exe +
                 " --help` with KIV_TRAMPOLINE_GUARD=1\n   exit code 0 after ",
             std::string("   stderr:\n     HANDOFF: trampoline -> "),
             std::string("\nwhat the sandbox "),
             std::string(".claude/plugins/installed_plugins.json ("),
             std::string(".claude/settings.json ("),
             std::string("to run it again: ") + ZELL_MISBEHAVING_SUITE + " --exact " + scenario}) {
      const auto found = block.find(part, at);
      ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\nin:\n"
                                          << block.substr(0, 4000);
      at = found + part.size();
    }
  }
}

#ifndef _WIN32
// The tool's text is inert in every format: stderr that forges the report's lines and escape
// codes, and the names of processes it left running (an escape code, a line end and a result
// line), reach no report raw, nor on a line of their own, and nothing reaches standard error.
TEST(FailureTranscript, TheToolsTextIsInertInEveryFormat) {
  struct Mode {
    std::string mode;
    std::string scenario;
  };
  for (const Mode& mode : {Mode{"live-start-forges-stderr", "nested_psyche_layout"},
                           Mode{"list-leaves-odd-names", "handoff_none_when_kiv_tesmo_missing"}}) {
    for (const std::string format : {"pretty", "terse", "json", "junit"}) {
      SCOPED_TRACE(mode.mode + " " + format);
      const zell::runner::ProcessSpec spec{ZELL_MISBEHAVING_SUITE,
                                           {"--format", format, "--exact", mode.scenario},
                                           {{"ZELL_MISBEHAVE", mode.mode}},
                                           std::chrono::seconds(120)};
      const auto run = zell::runner::run(spec);
      ASSERT_TRUE(run) << run.error().description;
      EXPECT_EQ(run->exit_code, 101) << run->stdout_bytes;
      std::string text = run->stdout_bytes;
      if (format == "json") {
        text = json_failure(text);
        ASSERT_FALSE(text.empty()) << run->stdout_bytes;
      }
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << "a raw escape: " << text;
      EXPECT_EQ(run->stderr_bytes.find('\x1b'), std::string::npos) << run->stderr_bytes;
      EXPECT_NE(text.find("\\u{1b}"), std::string::npos) << "escaped: " << text;
      const bool human = format == "pretty" || format == "terse";
      // Each line head as often as the report's own lines have it, and never on standard error.
      for (const auto& [head, own] : std::vector<std::pair<std::string, std::size_t>>{
               {"test forged ", 0}, {"test z ", 0}, {"test result: ok", 0},
               {"running 1 test", human ? 1 : 0}, {"failures:\n", human ? 2 : 0}}) {
        std::size_t lines = 0;
        for (auto at = text.find("\n" + head); at != std::string::npos;
             at = text.find("\n" + head, at + 1)) {
          ++lines;
        }
        EXPECT_EQ(lines, own) << "lines that start with " << head << " in:\n" << text;
        EXPECT_EQ(run->stderr_bytes.find("\n" + head), std::string::npos) << run->stderr_bytes;
      }
    }
  }
}
#endif

// ZELL_SUITE_KEEP_FAILED=1 keeps a failed scenario's sandbox and install directory where they
// were, names them in the failure, and a later run in the same temporary directory leaves them
// alone; without it nothing of the failed scenario is left.
TEST(FailureTranscript, KeepFailedKeepsTheFailedScenariosDirectoriesForALook) {
  const auto tmp = zell::runner::TempDir::create("zell-keep-failed").value();
  const auto suite = [&](std::vector<std::string> args, bool keep, std::string place = "1") {
    std::vector<std::pair<std::string, std::string>> env = {{"ZELL_MISBEHAVE", "ignores-guard"}};
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env.emplace_back(name, tmp.path().string());
    if (keep) env.emplace_back("ZELL_SUITE_KEEP_FAILED", place);
    const auto run = zell::runner::run(
        {ZELL_MISBEHAVING_SUITE, std::move(args), std::move(env), std::chrono::seconds(120)});
    EXPECT_TRUE(run) << run.error().description;
    return run ? run->stdout_bytes : std::string();
  };
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string scenario = "trampoline_guard_breaks_infinite_loop";

  const std::string unkept = suite({"--exact", scenario}, false);
  EXPECT_EQ(entries(), std::vector<std::string>{}) << "nothing kept without the variable";
  // The failure says how to keep them, before the line that runs the scenario again.
  const std::string advice = "\nto keep its sandbox for a look and a run by hand: ZELL_SUITE_KEEP_FAILED=1 "
                             "in the suite's environment (or =DIR, to move it into DIR)\n\nto run it again: ";
  EXPECT_NE(unkept.find(advice), std::string::npos) << unkept;

  const std::string out = suite({"--exact", scenario}, true);
  const auto kept = entries();
  ASSERT_EQ(kept.size(), 2u) << out;
  EXPECT_EQ(kept[0].rfind("zell-install-kept-", 0), 0u) << kept[0];
  EXPECT_EQ(kept[1].rfind("zell-sandbox-kept-", 0), 0u) << kept[1];
  for (const auto& [what, name] : {std::pair{"install directory", kept[0]}, {"sandbox", kept[1]}}) {
    const std::string line = std::string("kept the ") + what +
                             " for a look: " + zell::text::quoted(tmp.path() / name) + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << out;
  }
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / kept[1] / ".claude" / "settings.json"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / kept[0] / std::string("zell" ZELL_EXE_SUFFIX)));
  EXPECT_EQ(out.find("to keep its sandbox"), std::string::npos) << out;
  // The kept sandbox's manifest names the kept install directory, where the copy of the tool is.
  const std::string manifest = read_text(tmp.path() / kept[1] / ".claude" / "plugins" / "installed_plugins.json");
  EXPECT_NE(manifest.find("\"installPath\":\"" + json_body(tmp.path() / kept[0]) + "\""), std::string::npos)
      << manifest;
  // One line repeats the failing run by hand in the kept sandbox, and it fails there as it did.
  const std::string rerun = rerun_line(out);
  ASSERT_FALSE(rerun.empty()) << out;
  EXPECT_NE(rerun.find((tmp.path() / kept[1]).string()), std::string::npos) << rerun;
  EXPECT_NE(rerun.find("KIV_TRAMPOLINE_GUARD"), std::string::npos) << rerun;
  EXPECT_EQ(count(rerun, "zell-sandbox-"), count(rerun, "zell-sandbox-kept-")) << "the old name: " << rerun;
#ifndef _WIN32
  const auto again = zell::runner::run(
      {"/bin/sh", {"-c", rerun}, {{"ZELL_MISBEHAVE", "ignores-guard"}}, std::chrono::seconds(60)});
  ASSERT_TRUE(again) << again.error().description;
  EXPECT_NE(again->stderr_bytes.find("HANDOFF: trampoline -> " + (tmp.path() / kept[0] / "zell").string()),
            std::string::npos)
      << rerun << "\n" << again->stderr_bytes;
#endif

  // A later run in the same place, a passing one, keeps its hands off them.
  (void)suite({"--exact", "handoff_none_when_manifest_missing_passes_through"}, false);
  EXPECT_EQ(entries(), kept);
  for (const auto& name : kept) std::filesystem::remove_all(tmp.path() / name);

  // =DIR: both go into DIR, made when missing, where a CI job picks them up.
  const auto artifacts = tmp.path() / "artifacts" / "kept";
  const std::string moved = suite({"--exact", scenario}, true, artifacts.string());
  EXPECT_EQ(entries(), std::vector<std::string>{"artifacts"}) << moved;
  std::vector<std::string> in_dir;
  for (const auto& entry : std::filesystem::directory_iterator(artifacts)) {
    in_dir.push_back(entry.path().filename().string());
  }
  std::sort(in_dir.begin(), in_dir.end());
  ASSERT_EQ(in_dir.size(), 2u) << moved;
  EXPECT_NE(read_text(artifacts / in_dir[1] / ".claude" / "plugins" / "installed_plugins.json")
                .find(json_body(artifacts / in_dir[0])),
            std::string::npos);
  EXPECT_NE(rerun_line(moved).find((artifacts / in_dir[1]).string()), std::string::npos) << moved;
  std::filesystem::remove_all(tmp.path() / "artifacts");
}

}  // namespace
