// One owner per perch, under stress: two commands of one perch id started at the same moment,
// in a fresh home each round, for the pairs poll / live start, poll / poll, live start / live
// start and live start / live stop. Prints, per pair, how often each side and both succeeded,
// and how often the round ended with two owners of the perch, which must never happen. Not a
// test: it asserts nothing (see docs/build.md, "The perch race").
//
// Usage: perch_race ZELL [rounds per pair, default 300] [rounds at once, default 4] [pair ...]
// where a pair is poll-start, poll-poll, start-start or start-stop (default all four).
//
// Both commands are children of this process, which outlives every round: it is the owner that
// `live start` records for its agent, so a started agent stays running for the rest of its round.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runner/process.h"
#include "runner/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zell::runner::ProcessSpec;

// A poll ends by itself after its pulse (one second): then a command that waits for the
// perch's lock could slip in behind it.
std::vector<std::string> command_of(const std::string& side) {
  if (side == "poll") return {"poll", "bob", "--pulse-interval", "1"};
  if (side == "start") return {"live", "start", "bob"};
  return {"live", "stop", "bob"};
}

std::string shown(const std::string& side) { return side == "poll" ? "poll" : "live " + side; }

struct Round {
  int code[2] = {1, 1};
  bool stop_said_stopped = false;  // the second side printed that it stopped a running agent
  bool left_running = false;       // the agent or its psyche perch is still marked ready
  std::string error;               // a side that could not be run
};

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

Round run_round(const fs::path& zell, const std::string& a, const std::string& b, int n) {
  Round r;
  auto home = zell::runner::TempDir::create("perch-race").value();
  const auto kiv = home.path() / ".kiv";
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.path().string()}, {"USERPROFILE", home.path().string()},
      {"KIV_HOME", kiv.string()}};
  const std::string sides[2] = {a, b};
  std::latch ready(2);
  std::string out[2];
  std::mutex error_lock;
  const auto side = [&](int i) {
    ProcessSpec spec{zell, command_of(sides[i]), env, std::chrono::milliseconds(60000)};
    ready.arrive_and_wait();  // both start at the same moment
    auto ran = zell::runner::run(spec);
    if (!ran) {
      const std::lock_guard hold(error_lock);
      r.error = ran.error().description;
      return;
    }
    r.code[i] = ran->exit_code;
    out[i] = ran->stdout_bytes;
  };
  // Which side's thread is made first alternates, so neither always has the head start.
  std::thread first(side, n % 2);
  std::thread second(side, 1 - n % 2);
  first.join();
  second.join();
  r.stop_said_stopped = out[1].rfind("stopped live agent", 0) == 0;
  const auto agent = kiv / "zellery" / "bob";
  r.left_running = present(agent / "ready") || present(agent / "nested" / "bob-psyche" / "ready");
  return r;
}

// Two owners: for the pairs that each claim the perch, both succeeded. A start and then a stop
// both succeed, and leave the agent stopped: two owners there means the stop succeeded without
// saying it stopped the agent (it came in the middle of the start), or the agent is left running.
bool two_owners(const std::string& a, const std::string& b, const Round& r) {
  const bool both = r.code[0] == 0 && r.code[1] == 0;
  if (a == "start" && b == "stop") return both && (r.left_running || !r.stop_said_stopped);
  return both;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: perch_race ZELL [rounds] [rounds at once] [poll-start|poll-poll|"
                 "start-start|start-stop ...]\n";
    return 2;
  }
  const fs::path zell = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
  const int at_once = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  std::vector<std::string> pairs;
  for (int i = 4; i < argc; ++i) pairs.emplace_back(argv[i]);
  if (pairs.empty()) pairs = {"poll-start", "poll-poll", "start-start", "start-stop"};
  zell::runner::settle_temp_base();

  std::printf("%-24s %7s %9s %9s %8s %10s %8s\n", "pair", "rounds", "first-ok", "second-ok",
              "both-ok", "two-owners", "seconds");
  for (const auto& pair : pairs) {
    const auto dash = pair.find('-');
    const std::string a = pair.substr(0, dash), b = pair.substr(dash + 1);
    if (dash == std::string::npos || (a != "poll" && a != "start") ||
        (b != "poll" && b != "start" && b != "stop")) {
      std::cerr << "perch_race: unknown pair " << pair << '\n';
      return 2;
    }
    const auto began = std::chrono::steady_clock::now();
    std::vector<Round> done(static_cast<std::size_t>(rounds));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < at_once; ++w) {
      workers.emplace_back([&] {
        for (int n; (n = next++) < rounds;) {
          try {
            done[static_cast<std::size_t>(n)] = run_round(zell, a, b, n);
          } catch (const std::exception& e) {
            done[static_cast<std::size_t>(n)].error = e.what();
          }
        }
      });
    }
    for (auto& w : workers) w.join();
    int ok[2] = {0, 0}, both = 0, owners = 0, failed = 0;
    for (const auto& r : done) {
      if (!r.error.empty()) {
        if (failed++ == 0) std::cerr << "perch_race: a round could not run: " << r.error << '\n';
        continue;
      }
      ok[0] += r.code[0] == 0;
      ok[1] += r.code[1] == 0;
      both += r.code[0] == 0 && r.code[1] == 0;
      owners += two_owners(a, b, r);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - began)
                             .count();
    std::printf("%-24s %7d %9d %9d %8d %10d %8lld\n", (shown(a) + " / " + shown(b)).c_str(),
                rounds - failed, ok[0], ok[1], both, owners, static_cast<long long>(seconds));
    std::fflush(stdout);
  }
  return 0;
}
