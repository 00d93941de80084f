// What a failure of the suite tells, in each format, when a build of the tool misbehaves: the
// failure's own message, then the runs of the tool (the command with the switches, how it ended,
// excerpts of its streams), what the sandbox held, and the line that runs the scenario again.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runner/process.h"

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

}  // namespace
