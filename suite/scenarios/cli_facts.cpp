#include "scenarios/cli_facts.h"

#include <exception>
#include <string>
#include <string_view>

#include "handoff/contract.h"
#include "fixtures/cli_command.h"
#include "fixtures/excerpt.h"
#include "fixtures/sandbox.h"
#include "runner/temp_dir.h"

namespace zell::scenarios {

std::string_view version_line(std::string_view out) {
  while (!out.empty()) {
    const auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    const auto start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos) return line.substr(start);
    if (end == std::string_view::npos) break;
    out.remove_prefix(end + 1);
  }
  return {};
}

namespace {

// The version line, or why there is none (as the second member).
struct VersionAnswer {
  std::string line;
  std::string missing;
  bool started = true;  // false when the tool could not be run at all
};

VersionAnswer ask_version(const std::filesystem::path& cli, std::chrono::milliseconds answer_time) {
  try {
    // A home of its own, like every run of the tool: a build that writes into its home at start
    // must not change the user's.
    // (A bare directory, not a scenario's Sandbox: this run is no scenario's to tell.)
    const runner::TempDir home = runner::TempDir::create("zell-sandbox");
    std::filesystem::create_directory(fixtures::sandbox_temp_dir(home.path()));
    const auto run = fixtures::cli_command(home.path(), cli)
                         .arg("--version")
                         .env(contract::kTrampolineGuardVar, contract::kSwitchOn)
                         .timeout(answer_time)
                         .capture_limit(4096)
                         .output_as_is();
    if (!run) return {{}, "--version could not be run: " + run.error().description, false};
    if (run->timed_out_after)
      return {{}, "no answer to --version within " + fixtures::seconds_text(answer_time)};
    if (run->exit_code != 0) return {{}, "--version exited with " + std::to_string(run->exit_code)};
    const std::string_view line = version_line(run->stdout_bytes);
    if (line.empty()) return {{}, "--version printed no line on standard output"};
    const std::string_view head = fixtures::utf8_head(line, kVersionLineLimit);
    return {fixtures::lossy_text(head) + (head.size() < line.size() ? "\u2026" : ""), {}};
  } catch (const std::exception& e) {
    return {{}, std::string("--version could not be run: ") + e.what(), false};
  }
}

// Adds the facts of one build: its part of the line, "<label>: PATH (...)", and the properties
// <name>, <name>_version or <name>_no_version.
void add_build(harness::RunFacts& facts, const std::string& label, const std::string& name,
               const std::filesystem::path& cli, const VersionAnswer& version) {
  facts.properties.push_back({name, fixtures::path_text(cli)});
  const std::string head = label + ": " + text::debug_quoted_path(cli) + " (";
  std::string line;
  if (version.missing.empty()) {
    facts.properties.push_back({name + "_version", version.line});
    line = head + "--version: " + version.line + ")";
  } else {
    facts.properties.push_back({name + "_no_version", version.missing});
    line = head + version.missing + ")";
  }
  facts.line += (facts.line.empty() ? "" : "; ") + line;
}

std::string peer_name(std::size_t index) { return "peer" + std::to_string(index + 1); }

}  // namespace

harness::RunFacts describe_cli(const std::filesystem::path& cli,
                               std::chrono::milliseconds answer_time) {
  harness::RunFacts facts;
  add_build(facts, "CLI under test", kCliProperty, cli, ask_version(cli, answer_time));
  return facts;
}

harness::RunFacts describe_builds(const std::filesystem::path& cli,
                                  std::span<const std::filesystem::path> peers,
                                  std::chrono::milliseconds answer_time) {
  harness::RunFacts facts = describe_cli(cli, answer_time);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    add_build(facts, peer_name(i), peer_name(i), peers[i], ask_version(peers[i], answer_time));
  }
  return facts;
}

base::Expected<void, std::string> check_peers(std::span<const std::filesystem::path> peers,
                                              std::chrono::milliseconds answer_time) {
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const VersionAnswer version = ask_version(peers[i], answer_time);
    if (!version.started) {
      return "the peer build " + peer_name(i) + ", " + text::debug_quoted_path(peers[i]) +
             ", cannot be run (" + version.missing +
             "); the cross-version scenarios need every peer the suite was built with";
    }
  }
  return {};
}

}  // namespace zell::scenarios
