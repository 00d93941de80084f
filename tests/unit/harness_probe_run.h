// Running harness_probe (the harness with a synthetic registry) from a test, and reading its json
// events: what the harness tests share.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner/process.h"

namespace zell::unit_test {

struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> outcome;  // name -> ok / failed / ignored (json events)
  std::vector<std::string> order;              // names in the order they were reported
  int most_slow_at_once = -1;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// The line of the probe's source that holds `text`, counted from 1.
inline int probe_line_of(std::string_view text) {
  std::ifstream in(ZELL_HARNESS_PROBE_SOURCE);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  return -1;
}

// Runs `program` with a minute's time-out; the exit code and both streams.
inline ProbeRun run_captured(std::filesystem::path program, std::vector<std::string> args, Env env = {}) {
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

inline ProbeRun run_probe(std::vector<std::string> args, bool json = true, Env env = {}) {
  if (json) args.insert(args.begin(), "--format=json");
  ProbeRun run = run_captured(ZELL_HARNESS_PROBE, std::move(args), std::move(env));
  const auto at = run.err.find("most_slow_at_once=");
  if (at != std::string::npos) run.most_slow_at_once = std::stoi(run.err.substr(at + 18));
  if (json) {
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const auto event = nlohmann::json::parse(line);
      if (event["type"] == "test" && event["event"] != "started" && event["event"] != "timeout") {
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

// What each entry's run came to, by name: "ok", "failed" or "ignored".
using Outcomes = std::map<std::string, std::string>;

// Every entry of the probe's registry, with what its run comes to.
inline const Outcomes kEverything{{"fail_equality", "failed"}, {"fail_message", "failed"},
                                  {"ignored_one", "ignored"},  {"pass_a", "ok"},
                                  {"pass_b", "ok"},            {"slow_a", "ok"},
                                  {"slow_b", "ok"},            {"slow_c", "ok"},
                                  {"throws_std", "failed"}};

}  // namespace zell::unit_test
