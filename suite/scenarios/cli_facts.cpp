#include "scenarios/cli_facts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "handoff/contract.h"
#include "fixtures/cli_command.h"
#include "fixtures/excerpt.h"
#include "fixtures/sandbox.h"
#include "runner/file_copy.h"
#include "runner/temp_dir.h"
#include "text/quote.h"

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

// Runs `--version` of `cli` as describe_cli says: what the run gave, or why the tool could not
// be run at all.
base::Expected<fixtures::CapturedRun, std::string> run_version(
    const std::filesystem::path& cli, std::chrono::milliseconds answer_time) {
  try {
    // A home of its own, like every run of the tool: a build that writes into its home at start
    // must not change the user's.
    // (A bare directory, not a scenario's Sandbox: this run is no scenario's to tell.)
    const auto made = runner::TempDir::create("zell-sandbox");
    if (!made) return "--version could not be run: " + made.error().message;
    const runner::TempDir& home = *made;
    std::filesystem::create_directory(fixtures::sandbox_temp_dir(home.path()));
    // A name of its own, which the probe may replace as it likes (a self-update renames a new
    // file over its own path): the file under test stays as it is. On POSIX a hard link where
    // the file system allows one (no copy of megabytes before every run), else a copy; what the
    // probe could still do to the file itself the end of the run's check sees (CliFileWatch). On
    // Windows always a copy: a link to an executable that runs elsewhere (the scenarios run the
    // tested file) cannot be deleted while it runs, and the probe's home could not be removed.
    const std::filesystem::path bin = home.path() / "probe";
    std::filesystem::create_directory(bin);
    const std::filesystem::path copy = bin / cli.filename();
    std::error_code linked = std::make_error_code(std::errc::not_supported);
#ifndef _WIN32
    std::filesystem::create_hard_link(cli, copy, linked);
#endif
    if (linked) {
      if (const auto copied = runner::copy_executable(cli, copy); !copied) {
        return "--version could not be run: cannot copy it: " + copied.error().message();
      }
    }
    auto run = fixtures::cli_command(home.path(), copy)
                   .arg("--version")
                   .env(contract::kTrampolineGuardVar, contract::kSwitchOn)
                   .timeout(answer_time)
                   .capture_limit(4096)
                   .output_as_is();
    if (!run) return "--version could not be run: " + run.error().description;
    return std::move(run).value();
  } catch (const std::exception& e) {
    return std::string("--version could not be run: ") + e.what();
  }
}

// What a build says its version is: the line its `--version` printed, or why there is none.
using VersionAnswer = base::Expected<std::string, std::string>;

VersionAnswer ask_version(const std::filesystem::path& cli, std::chrono::milliseconds answer_time) {
  const auto run = run_version(cli, answer_time);
  if (!run) return base::unexpected(run.error());
  if (run->timed_out_after) {
    return base::unexpected("no answer to --version within " + fixtures::seconds_text(answer_time));
  }
  if (run->exit_code != 0) {
    return base::unexpected("--version exited with " + std::to_string(run->exit_code));
  }
  const std::string_view line = version_line(run->stdout_bytes);
  if (line.empty()) return base::unexpected("--version printed no line on standard output");
  const std::string_view head = fixtures::utf8_head(line, kVersionLineLimit);
  return fixtures::lossy_text(head) + (head.size() < line.size() ? "\u2026" : "");
}

// Adds the facts of one build: its part of the line, "<label>: PATH (...)", and the properties
// <name>, <name>_version or <name>_no_version.
void add_build(harness::RunFacts& facts, const std::string& label, const std::string& name,
               const std::filesystem::path& cli, const VersionAnswer& version) {
  facts.properties.push_back({name, fixtures::path_text(cli)});
  const std::string head = label + ": " + text::debug_quoted_path(cli) + " (";
  std::string line;
  if (version) {
    facts.properties.push_back({name + "_version", *version});
    line = head + "--version: " + *version + ")";
  } else {
    facts.properties.push_back({name + "_no_version", version.error()});
    line = head + version.error() + ")";
  }
  facts.line += (facts.line.empty() ? "" : "; ") + line;
}

}  // namespace

std::string peer_name(std::size_t index) { return "peer" + std::to_string(index + 1); }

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
    const auto run = run_version(peers[i], answer_time);
    if (!run) {
      return "the peer build " + peer_name(i) + ", " + text::debug_quoted_path(peers[i]) +
             ", cannot be run (" + run.error() +
             "); the cross-version scenarios need every peer the suite was built with";
    }
  }
  return {};
}

namespace {

std::string fingerprint_of(std::ifstream& in) {
  if (!in.is_open()) return "unreadable: cannot open it";
  // FNV-1a over 8-byte words: what tells two builds apart, not a defence against a forgery.
  std::uint64_t hash = 14695981039346656037ull;
  std::uint64_t size = 0;
  std::array<char, (1 << 16) + 8> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size() - 8);
    const auto got = static_cast<std::size_t>(in.gcount());
    // The last word of a piece is padded with zeros (the size tells such files apart).
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got),
              buffer.begin() + static_cast<std::ptrdiff_t>(std::min(buffer.size(), got + 8)), '\0');
    for (std::size_t i = 0; i < got; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, buffer.data() + i, sizeof word);
      hash = (hash ^ word) * 1099511628211ull;
    }
    size += got;
  }
  if (in.bad()) return "unreadable: a read failed";
  char text[64];
  std::snprintf(text, sizeof text, "%llu bytes, hash %016llx",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

std::string cli_fingerprint(const std::filesystem::path& cli) {
  std::ifstream in(cli, std::ios::binary);
  return fingerprint_of(in);
}

void CliFileWatch::take_start() { start_ = cli_fingerprint(cli_); }

std::optional<std::string> CliFileWatch::change() const {
  if (!start_) return std::nullopt;
  const std::string& start = *start_;
  const std::string end = cli_fingerprint(cli_);
  if (end == start) return std::nullopt;
  return "the CLI under test " + text::debug_quoted_path(cli_) +
         " changed during the run (at the start: " + start + "; at the end: " + end +
         "): the scenarios after the change ran another program, so the run fails";
}

}  // namespace zell::scenarios
