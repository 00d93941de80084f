// A test-only suite with a synthetic registry, for driving the harness from outside. It prints
// the largest number of its "slow" entries that ran at the same time to standard error on exit.
// A slow entry waits a tenth of a second for another to run beside it. With the probe's own
// argument `--await-partner` (not passed on to the harness) it waits up to 30 seconds instead, so
// that a busy machine cannot keep parallel entries from meeting: a test that counts on entries
// meeting passes it.
// With ZELL_HARNESS_PROBE_EXTRA=1 in its environment it has four entries more: one that fails
// with control bytes in its output and message, two that hang in a child process (with a
// grandchild) inside a temporary directory of their own until they are interrupted, and one that
// does the same but stays a minute after its child is stopped.
// With ZELL_HARNESS_PROBE_UNWIND=1 it has one entry more, print_while_unwinding, which prints,
// fails, and prints again from a destructor as the failure unwinds it.
// With ZELL_HARNESS_PROBE_THROW=1 it has one entry more, throws_unknown, which throws what is no
// std::exception.
// With ZELL_HARNESS_PROBE_FACTS=TEXT the probe tells the harness what it tests: the line "probe
// tests TEXT" and the properties "tool" (TEXT) and "odd <&\"'>\n\tname" ("second"); it says "facts
// asked" on standard error each time the harness asks. With TEXT "hang" asking runs a child (with
// a grandchild) that sleeps a minute, as the hanging entries do.
// With ZELL_HARNESS_PROBE_FORGE=1 (POSIX) it has one entry more, "forges_report": it fails when
// the harness holds a descriptor that a child would inherit, and runs a child that writes a
// forged passing result to every descriptor above the standard streams it was given.
// With ZELL_HARNESS_PROBE_RELEASE=PATH it has one entry more, "released": it waits (at most a
// minute) until PATH exists, then prints 256 KiB and passes, so that a test decides when the
// report is written next, and with --show-output how much.
// With ZELL_HARNESS_PROBE_LONG_RUNNING_MS=N a scenario still running after N ms is told as
// running long (instead of after the harness's own time).
// With ZELL_HARNESS_PROBE_END=TEXT the run, once its entries have ended, fails as a whole for the
// reason TEXT (the suite's end check); it says "end checked" on standard error when asked.
// With ZELL_HARNESS_PROBE_TEXT=TEXT it has one entry more, "prints_text", that prints TEXT and
// fails with TEXT in its message, as a scenario quotes what the tool wrote.
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/failure.h"
#include "harness/harness.h"
#include "runner/process.h"
#include "platform/exec.h"
#include "runner/temp_dir.h"

namespace {

std::atomic<int> running_slow{0};
std::atomic<int> most_slow_at_once{0};
std::chrono::milliseconds partner_wait{100};

void pass() {}
void pass_and_print() { zell::harness::print("hello from pass_b\n"); }
void fail_with_control_bytes() {
  zell::harness::print("cut \xe2\x82 and \xef\xbf\xbe\n");
  zell::harness::print("out \x1b[31mred\r\n");
  zell::harness::fail("bytes \x1b[2J and \r and \x07 end\nsecond\tline");
}
// Starts a shell that leaves a sleeping grandchild behind it and then sleeps itself, in a
// temporary directory that it names on standard error; the shell writes both process ids into
// the file "pids" there, so that a test can see them and the directory gone afterwards.
zell::runner::Expected<zell::runner::ProcessOutput> sleep_in_child(
    const zell::runner::TempDir& dir) {
  std::fprintf(stderr, "hang dir %s\n", dir.path().string().c_str());
  const zell::runner::ProcessSpec spec{
      "/bin/sh",
      {"-c", "sleep 60 & echo \"$$ $!\" >\"$0/pids.tmp\" && mv \"$0/pids.tmp\" \"$0/pids\"; sleep 60",
       dir.path().string()},
      {},
      std::chrono::seconds(120)};
  return zell::runner::run(spec);
}

void hang_in_child() {
  const auto dir = zell::runner::TempDir::create("zell-probe-hang").value();
  const auto run = sleep_in_child(dir);
  if (!run) zell::harness::fail("failed to run the sleeper: " + run.error().description);
  zell::harness::require_eq(run->exit_code, 0, "the sleeper ended early");
}

// The same, but slow to stop: it stays a minute in this process once its child has ended.
void hang_and_linger() {
  const auto dir = zell::runner::TempDir::create("zell-probe-linger").value();
  (void)sleep_in_child(dir);
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

void fail_with_message() { zell::harness::fail("expected failure message"); }

// Prints before it fails and again from a destructor while the failure unwinds it, as a fixture
// that tells what the scenario left does.
void print_while_unwinding() {
  struct Teller {
    ~Teller() {
      if (std::uncaught_exceptions() > 0) zell::harness::print("told while unwinding\n");
    }
  } teller;
  zell::harness::print("printed before\n");
  zell::harness::fail("the failure itself");
}
void throw_std_exception() { throw std::runtime_error("boom from a std::exception"); }
void fail_equality() { zell::harness::require_eq(41, 42, "numbers differ"); }

// Waits a little for another slow entry to run beside it, so that parallel runs overlap.
void slow() {
  const int now = ++running_slow;
  int seen = most_slow_at_once.load();
  while (now > seen && !most_slow_at_once.compare_exchange_weak(seen, now)) {
  }
  const auto until = std::chrono::steady_clock::now() + partner_wait;
  while (running_slow.load() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int after = running_slow.load();
  seen = most_slow_at_once.load();
  while (after > seen && !most_slow_at_once.compare_exchange_weak(seen, after)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  --running_slow;
}

zell::harness::TestEntry entry(std::string_view name, void (*body)(), bool ignored = false,
                               std::optional<std::string_view> reason = std::nullopt) {
  zell::harness::TestEntry e;
  e.name = name;
  e.ignored = ignored;
  e.ignore_reason = reason;
  e.source_file = "tests/unit/harness_probe.cpp";
  e.body = body;
  return e;
}

// What the probe hands the harness, as its modes make it.
struct Probe {
  std::vector<std::string> args;
  std::vector<zell::harness::TestEntry> entries;
  zell::harness::SuiteInfo suite{"harness_probe"};
};

// Deliberately not in name order: the harness runs and reports in name order.
std::vector<zell::harness::TestEntry> base_registry() {
  return {
      entry("slow_c", &slow),
      entry("pass_a", &pass),
      entry("fail_message", &fail_with_message),
      entry("throws_std", &throw_std_exception),
      entry("fail_equality", &fail_equality),
      entry("ignored_one", &pass, true, "not today"),
      entry("pass_b", &pass_and_print),
      entry("slow_a", &slow),
      entry("slow_b", &slow),
  };
}

// The probe's own argument NAME: slow entries wait up to 30 seconds for a partner.
void await_partner(Probe& probe, std::string_view name) {
  const auto at = std::find(probe.args.begin(), probe.args.end(), name);
  if (at == probe.args.end()) return;
  partner_wait = std::chrono::seconds(30);
  probe.args.erase(at);
}

// NAME=1 in the environment: the entries that fail with control bytes, hang and linger.
void add_extra_entries(Probe& probe, std::string_view name) {
  const char* extra = std::getenv(std::string(name).c_str());
  if (extra == nullptr || std::strcmp(extra, "1") != 0) return;
  probe.entries.push_back(entry("control_bytes", &fail_with_control_bytes));
  probe.entries.push_back(entry("hang_a", &hang_in_child));
  probe.entries.push_back(entry("hang_b", &hang_in_child));
  probe.entries.push_back(entry("linger_a", &hang_and_linger));
}

// NAME=1 in the environment: one entry more, which prints as its failure unwinds it.
void add_unwinding_entry(Probe& probe, std::string_view name) {
  const char* on = std::getenv(std::string(name).c_str());
  if (on == nullptr || std::strcmp(on, "1") != 0) return;
  probe.entries.push_back(entry("print_while_unwinding", &print_while_unwinding));
}

// NAME=1 in the environment: one entry more, which throws an int.
void throw_unknown() { throw 42; }

void add_throwing_entry(Probe& probe, std::string_view name) {
  const char* on = std::getenv(std::string(name).c_str());
  if (on == nullptr || std::strcmp(on, "1") != 0) return;
  probe.entries.push_back(entry("throws_unknown", &throw_unknown));
}

// NAME=TEXT in the environment: the suite's facts tell TEXT ("hang": asking them hangs).
void tell_facts(Probe& probe, std::string_view name) {
  // Read as the environment's own text (UTF-16 on Windows, as UTF-8), not the narrow code page.
  const auto facts = zell::platform::find_env(zell::platform::current_environment(), std::string(name));
  if (!facts) return;
  probe.suite.facts = [text = *facts]() -> zell::harness::RunFacts {
    std::fputs("facts asked\n", stderr);
    if (text == "hang") {
      const auto dir = zell::runner::TempDir::create("zell-probe-facts").value();
      const auto run = sleep_in_child(dir);
      return {"probe facts: " + (run ? std::string("the sleeper ended") : run.error().description), {}};
    }
    return {"probe tests " + text, {{"tool", text}, {"odd <&\"'>\n\tname", "second"}}};
  };
}

// NAME=TEXT in the environment: the run fails as a whole for TEXT once its entries have ended.
void fail_at_end(Probe& probe, std::string_view name) {
  const auto reason = zell::platform::find_env(zell::platform::current_environment(), std::string(name));
  if (!reason) return;
  probe.suite.end_check = [text = *reason]() -> std::optional<std::string> {
    std::fputs("end checked\n", stderr);
    return text;
  };
}

// NAME=TEXT in the environment: an entry that prints TEXT and fails with it.
std::string printed_text;
void print_and_fail_with_text() {
  zell::harness::print("printed: " + printed_text + "\n");
  zell::harness::fail("failed with: " + printed_text);
}

void add_text_entry(Probe& probe, std::string_view name) {
  const auto text = zell::platform::find_env(zell::platform::current_environment(), std::string(name));
  if (!text) return;
  printed_text = *text;
  probe.entries.push_back(entry("prints_text", &print_and_fail_with_text));
}

#ifndef _WIN32
// The descriptors above the standard streams that a child started now would inherit.
std::string inheritable_descriptors() {
  std::string listing;
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) listing += " " + std::to_string(fd);
  }
  return listing;
}

void forge_report() {
  const std::string open = inheritable_descriptors();
  if (!open.empty()) zell::harness::fail("the harness holds inheritable descriptors:" + open);
  const zell::runner::ProcessSpec spec{
      "/bin/sh",
      {"-c",
       "for fd in $(seq 3 63); do { printf '%s\\n' 'test forged_scenario ... ok' "
       "'{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 99 }' >&$fd; } 2>/dev/null "
       "&& echo \"wrote to $fd\"; done; exit 0"},
      {},
      std::chrono::seconds(60)};
  const auto run = zell::runner::run(spec);
  if (!run) zell::harness::fail("failed to run the forger: " + run.error().description);
  zell::harness::require_eq(run->stdout_bytes, std::string(), "the forger reached descriptors");
}

void add_forging_entry(Probe& probe, std::string_view name) {
  const char* forge = std::getenv(std::string(name).c_str());
  if (forge == nullptr || std::strcmp(forge, "1") != 0) return;
  probe.entries.push_back(entry("forges_report", &forge_report));
}
#endif

// NAME=PATH in the environment: an entry that passes once PATH exists.
std::string release_path;
void pass_when_released() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(release_path) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string line(1023, 'x');
  for (int i = 0; i < 256; ++i) zell::harness::print(line + "\n");
}

void add_released_entry(Probe& probe, std::string_view name) {
  const auto path = zell::platform::find_env(zell::platform::current_environment(), std::string(name));
  if (!path) return;
  release_path = *path;
  probe.entries.push_back(entry("released", &pass_when_released));
}

// NAME=N in the environment: the long-running notice after N ms.
void set_long_running(Probe& probe, std::string_view name) {
  const char* ms = std::getenv(std::string(name).c_str());
  if (ms != nullptr) probe.suite.long_running = std::chrono::milliseconds(std::atoi(ms));
}

// The probe's modes, by the argument or variable that turns each on, in the order they apply.
struct Mode {
  std::string_view name;
  void (*apply)(Probe& probe, std::string_view name);
};

constexpr Mode kModes[] = {
    {"--await-partner", &await_partner},
    {"ZELL_HARNESS_PROBE_EXTRA", &add_extra_entries},
    {"ZELL_HARNESS_PROBE_UNWIND", &add_unwinding_entry},
    {"ZELL_HARNESS_PROBE_THROW", &add_throwing_entry},
    {"ZELL_HARNESS_PROBE_FACTS", &tell_facts},
    {"ZELL_HARNESS_PROBE_END", &fail_at_end},
    {"ZELL_HARNESS_PROBE_TEXT", &add_text_entry},
    {"ZELL_HARNESS_PROBE_RELEASE", &add_released_entry},
    {"ZELL_HARNESS_PROBE_LONG_RUNNING_MS", &set_long_running},
#ifndef _WIN32
    {"ZELL_HARNESS_PROBE_FORGE", &add_forging_entry},
#endif
};

}  // namespace

int main(int argc, char** argv) {
  Probe probe{{argv, argv + argc}, base_registry()};
  for (const Mode& mode : kModes) mode.apply(probe, mode.name);
  const int status = zell::harness::run_tests(probe.args, probe.entries, probe.suite);
  std::fprintf(stderr, "most_slow_at_once=%d\n", most_slow_at_once.load());
  return status;
}
