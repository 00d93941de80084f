// The harness where the process around it fails (POSIX): a report that cannot be written,
// threads that cannot be made, interrupts, blocked output, and an unusual environment for the
// whole suite.
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner/process.h"
#include "runner/temp_dir.h"
#include "text/quote.h"
#include "process_alive.h"
#include "golden_list.h"
#include "test_files.h"
#include "wait_until.h"
#include "harness_probe_run.h"
#include "scenario_counts.h"

using zell::unit_test::read_file;
using zell::unit_test::each_at_once;
using zell::unit_test::Env;
using zell::unit_test::ProbeRun;
using zell::unit_test::run_captured;
using zell::unit_test::kScenarios;

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The probe run by /bin/sh with `script`, which gets the probe and its arguments as "$@".
[[maybe_unused]] ProbeRun run_probe_in_shell(const std::string& script,
                                             std::vector<std::string> args) {
  std::vector<std::string> shell_args{"-c", script, "sh", ZELL_HARNESS_PROBE};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return run_captured("/bin/sh", std::move(shell_args));
}

struct WriteFailureCase {
  std::string label;
  std::string script;
  std::vector<std::string> args;
  std::string error_line;
};

TEST(Harness, AReportThatCannotBeWrittenExits101WithOneLineOnStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /bin/sh and /dev/full";
#else
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const std::string full_stdout = "exec \"$@\" >/dev/full";
  const std::string no_space = "No space left on device";
  // The pipe's reader takes one byte and goes; the status comes back on standard error.
  const std::string closed_pipe = "{ \"$@\"; echo \"status=$?\" >&2; } | head -c 1 >/dev/null";
  const std::vector<WriteFailureCase> cases{
      {"pretty on a full disk", full_stdout, {"pass"}, "standard output: " + no_space},
      {"terse on a full disk", full_stdout, {"-q", "pass"}, "standard output: " + no_space},
      {"json on a full disk", full_stdout, {"--format", "json", "pass"}, "standard output: " + no_space},
      {"junit on a full disk", full_stdout, {"--format", "junit", "pass"}, "standard output: " + no_space},
      {"list on a full disk", full_stdout, {"--list"}, "standard output: " + no_space},
      {"help on a full disk", full_stdout, {"--help"}, "standard output: " + no_space},
      {"log file on a full disk", "exec \"$@\"", {"--logfile", "/dev/full", "pass"},
       "the log file \"/dev/full\": " + no_space},
      {"junit log file on a full disk", "exec \"$@\"", {"--format", "junit", "--logfile", "/dev/full", "pass"},
       "the log file \"/dev/full\": " + no_space},
      {"closed pipe", closed_pipe, {"slow"}, "standard output: Broken pipe"},
      {"closed pipe, json", closed_pipe, {"--format", "json", "slow"}, "standard output: Broken pipe"},
  };
  for (const auto& c : cases) {
    const auto run = run_probe_in_shell(c.script, c.args);
    if (c.script == closed_pipe) {
      EXPECT_NE(run.err.find("status=101\n"), std::string::npos) << c.label << "\n" << run.err;
    } else {
      EXPECT_EQ(run.exit_code, 101) << c.label << "\n" << run.err;
    }
    const std::string line = "error: cannot write the report to " + c.error_line + "\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << c.label << "\n" << run.err;
    EXPECT_EQ(run.err.find("error:"), run.err.rfind("error:")) << c.label << ": more than one line\n" << run.err;
  }
#endif
}

// When one stream of the report fails, the other still closes, with a failed summary and the
// reason, as the exit status says; --list writes its listing to the log file as well. The
// suite itself, run by /bin/sh in a directory of its own: "$@" is the suite and the arguments.
struct ReportStreamCase {
  std::string label;
  std::string script;
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> in_log;  // each in the log file, "log"
  std::string log_ends_with;
  std::vector<std::string> in_out = {};  // each on standard output
  bool log_is_out = false;  // the log file holds what standard output got
  std::string reason = {};  // the failure on standard error, when not the one of the label
};

TEST(Harness, WhenOneReportStreamFailsTheOtherClosesWithAFailedSummaryAndTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /bin/sh and /dev/full";
#else
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  const std::string full = "exec \"$@\" >/dev/full";
  const std::string out_failed = "cannot write the report to standard output: No space left on device";
  const std::string log_failed = "cannot write the report to the log file \"/dev/full\": No space left on device";
  const std::string human_end = "\nerror: " + out_failed + "\n\ntest result: FAILED. 0 passed; 0 failed; 0 ignored;";
  const std::string scenarios = std::to_string(kScenarios);
  const std::vector<std::string> listing{"trampoline_forwards_to_new_binary: test\n",
                                         "\n" + scenarios + " tests, 0 benchmarks\n"};
  const std::vector<ReportStreamCase> cases{
      {"json", full, {"--format", "json", "--logfile", "log"}, 101,
       {"{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 0, "},
       ", \"reason\": \"" + out_failed + "\" }\n"},
      {"pretty", full, {"--logfile", "log"}, 101, {human_end}, "s\n\n"},
      {"terse", full, {"--format", "terse", "--logfile", "log"}, 101, {human_end}, "s\n\n"},
      {"junit", full, {"--format", "junit", "--logfile", "log"}, 101,
       {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n",
        "tests=\"0\" failures=\"0\" errors=\"1\"", "    <system-err>" + out_failed + "</system-err>\n"},
       "  </testsuite>\n</testsuites>\n"},
      // The other way round: standard output says why the log file is incomplete.
      {"json, log file on a full disk", "exec \"$@\"",
       {"--format", "json", "--logfile", "/dev/full", "trampoline"}, 101, {}, "",
       {"{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 0, ",
        ", \"reason\": " + zell::text::json_string(log_failed) + " }\n"}},
      {"pretty, log file on a full disk", "exec \"$@\"", {"--logfile", "/dev/full", "trampoline"}, 101, {}, "",
       {"\nerror: " + log_failed + "\n\ntest result: FAILED. 0 passed; 0 failed;"}},
      // JUnit writes its declaration as the run starts, so the failure shows before its end.
      {"junit, log file on a full disk", "exec \"$@\"",
       {"--format", "junit", "--logfile", "/dev/full", "trampoline"}, 101, {}, "",
       {"failures=\"0\" errors=\"1\"",
        "<system-err>cannot write the report to the log file &quot;/dev/full&quot;: No space left on "
        "device</system-err>"}},
      // A stream that fails on its last write still reaches the streams after it.
      {"junit, standard output closed before its end",
       "{ \"$@\"; echo $? >status; } | head -c 39 >/dev/null; exit $(cat status)",
       {"--format", "junit", "--logfile", "log", "trampoline"}, 101,
       {"tests=\"2\" failures=\"0\" errors=\"1\"",
        "    <system-err>cannot write the report to standard output: Broken pipe</system-err>\n"},
       "  </testsuite>\n</testsuites>\n", {}, false,
       "cannot write the report to standard output: Broken pipe"},
      // --list writes the listing to the log file as well, in the format's shape.
      {"list", "exec \"$@\"", {"--list", "--logfile", "log"}, 0, listing, "", listing, true},
      {"list, json", "exec \"$@\"", {"--list", "--format", "json", "--logfile", "log"}, 0,
       {"{ \"type\": \"suite\", \"event\": \"discovery\" }\n"},
       "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " + scenarios +
           ", \"benchmarks\": 0, \"total\": " + scenarios + ", \"ignored\": 1 }\n",
       {}, true},
      {"list, standard output on a full disk", full, {"--list", "--logfile", "log"}, 101, listing, ""},
      {"list, log file on a full disk", "exec \"$@\"", {"--list", "--logfile", "/dev/full"}, 101, {}, "", listing},
  };
  const auto own = zell::runner::TempDir::create("zell-harness-streams").value();
  const auto runs = each_at_once(cases, [&own, &cases](const ReportStreamCase& c) {
    const auto dir = own.path() / std::to_string(&c - &cases.front());
    std::filesystem::create_directory(dir);
    std::vector<std::string> args{"-c", "cd \"$0\" && " + c.script, dir.string(), ZELL_SUITE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    return run_captured("/bin/sh", args);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& run = runs[i];
    SCOPED_TRACE(c.label);
    const std::string log = read_file(own.path() / std::to_string(i) / "log");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    std::string failed = c.label.find("log file") != std::string::npos ? log_failed : out_failed;
    if (!c.reason.empty()) failed = c.reason;
    if (c.exit_code == 0) failed.clear();
    if (!failed.empty()) {
      EXPECT_NE(run.err.find("error: " + failed + "\n"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("error:"), run.err.rfind("error:")) << "more than one line\n" << run.err;
    }
    for (const auto& part : c.in_log) EXPECT_NE(log.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << log;
    EXPECT_TRUE(log.ends_with(c.log_ends_with)) << log;
    for (const auto& part : c.in_out) {
      EXPECT_NE(run.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << run.out;
    }
    if (c.log_is_out) {
      EXPECT_EQ(log, run.out);
    }
  }
#endif
}

TEST(Harness, WorkerThreadsThatCannotBeCreatedLeaveTheRunToTheThreadsThereAre) {
#ifdef _WIN32
  GTEST_SKIP() << "needs ulimit -v from /bin/sh";
#else
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a memory limit";
  // 32 threads of 8 MiB stacks do not fit under the limit, so thread creation fails on the way.
  const auto run = run_probe_in_shell("ulimit -s 8192 && ulimit -v 150000 && exec \"$@\"",
                                      {"--format", "json", "--test-threads", "32", "pass", "slow"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const char* name : {"pass_a", "pass_b", "slow_a", "slow_b", "slow_c"}) {
    EXPECT_NE(run.out.find("{ \"type\": \"test\", \"name\": \"" + std::string(name) + "\", \"event\": \"ok\""),
              std::string::npos)
        << name << "\n" << run.out << run.err;
  }
#endif
}

#ifndef _WIN32

using zell::unit_test::process_alive;
using zell::unit_test::wait_until;

struct InterruptCase {
  std::string filter;
  std::string ignored_at_start;  // a signal the probe starts with ignored ("HUP"), or none
  std::vector<int> signals;  // each sent once the harness has taken the one before
  int exit_status;
  std::vector<std::string> err_lines;
  std::vector<std::string> out_parts;
  Env env = {};  // more of the probe's environment
  std::vector<std::string> args = {};  // more options of the probe (a report format)
  bool well_formed_xml = false;        // standard output is one JUnit document, closed
};

class HarnessInterrupt : public ::testing::TestWithParam<InterruptCase> {};


// Whether the probe's hanging scenarios (at least `wanted`, from the "hang dir" lines of its
// standard error `err`) are each inside a child with a grandchild; their process ids then go to
// `descendants`.
bool hanging_children_started(const std::string& err, std::size_t wanted,
                              std::vector<pid_t>& descendants) {
  std::vector<std::filesystem::path> dirs;
  for (std::size_t at = err.find("hang dir "); at != std::string::npos; at = err.find("hang dir ", at + 1)) {
    dirs.emplace_back(err.substr(at + 9, err.find('\n', at) - at - 9));
  }
  if (dirs.size() < wanted) return false;
  descendants.clear();
  for (const auto& dir : dirs) {
    std::istringstream pids(read_file(dir / "pids"));
    pid_t shell = 0, grandchild = 0;
    if (!(pids >> shell >> grandchild)) return false;
    descendants.insert(descendants.end(), {shell, grandchild});
  }
  return true;
}

TEST_P(HarnessInterrupt, StopsEveryChildRemovesEveryDirectoryAndReports) {
  const auto& c = GetParam();
  const auto own = zell::runner::TempDir::create("zell-harness-interrupt").value();
  const auto tmp = own.path() / "tmp";
  std::filesystem::create_directory(tmp);
  const auto out_path = own.path() / "out";
  const auto err_path = own.path() / "err";

  std::vector<std::string> env_text{"TMPDIR=" + tmp.string(), "ZELL_HARNESS_PROBE_EXTRA=1"};
  for (const auto& [name, value] : c.env) env_text.push_back(name + "=" + value);
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text{ZELL_HARNESS_PROBE, c.filter, "--test-threads", "2"};
  arg_text.insert(arg_text.end(), c.args.begin(), c.args.end());
  if (!c.ignored_at_start.empty()) {
    arg_text.insert(arg_text.begin(), {"/bin/sh", "-c", "trap '' " + c.ignored_at_start + "; exec \"$0\" \"$@\""});
  }
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The probe gets the signals' default actions, whatever this process inherited (a signal
  // ignored at start stays ignored by the harness).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t probe = 0;
  ASSERT_EQ(posix_spawn(&probe, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  // Both scenarios are inside their children, each of which has a grandchild.
  std::vector<pid_t> descendants;
  const bool started = wait_until([&] {
    return hanging_children_started(read_file(err_path), c.filter == "hang" ? 2u : 1u, descendants);
  });
  if (!started) ::kill(probe, SIGKILL);
  ASSERT_TRUE(started) << read_file(err_path);

  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    ::kill(probe, c.signals[i]);
    if (i + 1 == c.signals.size() || !c.ignored_at_start.empty()) continue;
    // Signals of one kind do not queue: the next goes once the harness has said it took this one.
    ASSERT_TRUE(wait_until([&] {
      return read_file(err_path).find("interrupt again to stop at once") != std::string::npos;
    })) << read_file(err_path);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  const std::string out = read_file(out_path);
  const std::string err = read_file(err_path);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out << err;
  EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << out << err;
  for (const auto& line : c.err_lines) {
    EXPECT_NE(err.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << err;
  }
  for (const auto& part : c.out_parts) {
    EXPECT_NE(out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << out;
  }
  if (c.well_formed_xml) {
    EXPECT_EQ(out.rfind("<?xml", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("  </testsuite>\n</testsuites>\n")) << out;
  }
  // Nothing left behind: no temporary directory, no child, no grandchild.
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << std::filesystem::directory_iterator(tmp)->path();
  for (const pid_t pid : descendants) {
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); })) << "process " << pid << " is still running";
  }
}

// What the report shows of an interrupted run of hang_a and hang_b: each said to be interrupted,
// never counted as failed; a stopped scenario's failure keeps the place of its own (its run of
// the sleeper was stopped).
const std::string kSleeperLine =
    std::to_string(zell::unit_test::probe_line_of("fail(\"failed to run the sleeper: \""));
const std::vector<std::string> kInterruptedReport{
    "test hang_a ... interrupted\n", "test hang_b ... interrupted\n",
    "thread 'hang_a' panicked at tests/unit/harness_probe.cpp:" + kSleeperLine + ":",
    "interrupted by ",
    "\ninterrupted:\n    hang_a\n    hang_b\n",
    "test result: FAILED. 0 passed; 0 failed; 0 ignored; 0 measured; 11 filtered out;"};

INSTANTIATE_TEST_SUITE_P(
    Signals, HarnessInterrupt,
    ::testing::Values(
        InterruptCase{"hang", "", {SIGINT}, 130,
                      {"interrupted by SIGINT: stopping 2 running scenarios; interrupt again to stop at once\n",
                       "error: interrupted by SIGINT; stopped 2 running scenarios: hang_a, hang_b; 0 not started\n"},
                      kInterruptedReport},
        InterruptCase{"hang", "", {SIGTERM}, 143,
                      {"error: interrupted by SIGTERM; stopped 2 running scenarios: hang_a, hang_b"},
                      kInterruptedReport},
        // Terse, json and JUnit say so too: an element for every count of the JUnit report.
        InterruptCase{"hang", "", {SIGINT}, 130, {}, {"\nhang_a --- interrupted\n", "\nhang_b --- interrupted\n",
                       "\ninterrupted:\n", "test result: FAILED. 0 passed; 0 failed;"},
                      {}, {"--format", "terse"}},
        InterruptCase{"hang", "", {SIGINT}, 130, {},
                      {"{ \"type\": \"test\", \"name\": \"hang_a\", \"event\": \"failed\", \"exec_time\": ",
                       "\"reason\": \"interrupted by SIGINT; failed to run the sleeper: ",
                       "\"event\": \"failed\", \"passed\": 0, \"failed\": 0, \"ignored\": 0, \"measured\": 0, "
                       "\"filtered_out\": 11, \"exec_time\": ",
                       "\"interrupted\": 2, \"reason\": \"interrupted by SIGINT\" }\n"},
                      {}, {"--format", "json"}},
        InterruptCase{"hang", "", {SIGINT}, 130, {},
                      {"tests=\"2\" failures=\"0\" errors=\"2\" skipped=\"0\"",
                       "name=\"hang_a\" time=\"", "name=\"hang_b\" time=\"",
                       "<error message=\"interrupted by SIGINT; failed to run the sleeper: ",
                       "\" type=\"interrupted\">"},
                      {}, {"--format", "junit"}, true},
        InterruptCase{"hang", "", {SIGHUP}, 129,
                      {"error: interrupted by SIGHUP; stopped 2 running scenarios: hang_a, hang_b"},
                      kInterruptedReport},
        // A scenario slow to stop is reported as still running once the harness stops waiting.
        InterruptCase{"linger", "", {SIGINT}, 130,
                      {"interrupted by SIGINT: stopping 1 running scenario; interrupt again to stop at once\n",
                       "error: interrupted by SIGINT; stopped 1 running scenario: linger_a; 0 not started\n"},
                      {"test linger_a ... interrupted\n", "interrupted by SIGINT; still running after 5 s\n",
                       "test result: FAILED. 0 passed; 0 failed;"}},
        // A second interrupt ends the run at once.
        InterruptCase{"linger", "", {SIGINT, SIGINT}, 130, {"error: interrupted again; stopped at once\n"}, {}},
        // A signal ignored at the start (as under nohup) stays ignored; the next one counts.
        InterruptCase{"hang", "HUP", {SIGHUP, SIGINT}, 130,
                      {"error: interrupted by SIGINT; stopped 2 running scenarios: hang_a, hang_b"},
                      kInterruptedReport},
        // While the harness asks what the run tests, the interrupt stops what the asking runs,
        // and no scenario starts; the report says why the run failed.
        InterruptCase{"pass", "", {SIGINT}, 130,
                      {"probe facts: the run was interrupted\n",
                       "error: interrupted by SIGINT; stopped 0 running scenarios; 2 not started\n"},
                      {"\nrunning 2 tests\n",
                       "\nerror: interrupted by SIGINT\n\ntest result: FAILED. 0 passed; 0 failed; 0 ignored;"},
                      {{"ZELL_HARNESS_PROBE_FACTS", "hang"}}},
        // So does --help, which asks them for its last line: it ends with the interrupt's status.
        InterruptCase{"pass", "", {SIGINT}, 130, {}, {}, {{"ZELL_HARNESS_PROBE_FACTS", "hang"}}, {"--help"}}));

// A stop that stops while the report's standard output, a pipe, does not take what is written:
// its reader stopped reading (a write blocks for good) or went away (a write fails). Two
// scenarios hang in a child with a grandchild; "released" writes 256 KiB of output into the
// json report once the test lets it. The run must end with every child and sandbox gone and
// the log file closed with a failed summary and the reason. The 20 s bound guards against a
// hang and measures nothing: a run that does not stop would take a minute or for ever.
struct BlockedOutputCase {
  std::string label;
  bool reader_gone;          // the reader closes its end; else it stays and never reads
  std::vector<int> signals;  // each sent once the harness has taken the one before
  int exit_status;
  std::vector<std::string> err_lines;
  std::string reason;  // of the log file's failed summary
  // The pipe is full before the run starts: the harness's own first write blocks, and only the
  // interrupt watch's stop limit ends the run. No scenario starts.
  bool full_from_start = false;
  // The run ends by itself, not by the stop limit or a second interrupt: it never waits on the
  // stream that holds a blocked write (its last flush included).
  bool ends_by_itself = false;
};

class HarnessBlockedOutput : public ::testing::TestWithParam<BlockedOutputCase> {};

TEST_P(HarnessBlockedOutput, StopsTheRunningScenariosAndEnds) {
  const auto& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime holds a signal back while its thread is inside a write it has not
  // marked as blocking, so a suite blocked in its first write never sees the SIGTERM there.
  if (c.full_from_start) GTEST_SKIP() << "signals wait for a blocked write under ThreadSanitizer";
#endif
  const auto own = zell::runner::TempDir::create("zell-harness-blocked").value();
  const auto tmp = own.path() / "tmp";
  std::filesystem::create_directory(tmp);
  const auto err_path = own.path() / "err";
  const auto log_path = own.path() / "log";
  const auto release = own.path() / "release";

  std::vector<std::string> env_text{"TMPDIR=" + tmp.string(), "ZELL_HARNESS_PROBE_EXTRA=1",
                                    "ZELL_HARNESS_PROBE_RELEASE=" + release.string()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text{ZELL_HARNESS_PROBE, "--format", "json", "--show-output",
                                    "--test-threads", "3", "--logfile", log_path.string(),
                                    "hang", "released"};
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  if (c.full_from_start) {
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(out[1], chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t probe = 0;
  ASSERT_EQ(posix_spawn(&probe, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);

  // Both hanging scenarios are inside their children, each of which has a grandchild; or, with
  // a full pipe, the log file has the start of the run and standard output is blocked.
  std::vector<pid_t> descendants;
  const bool started = wait_until([&] {
    if (c.full_from_start) return read_file(log_path).find("\"event\": \"started\"") != std::string::npos;
    return hanging_children_started(read_file(err_path), 2, descendants);
  });
  if (!started) ::kill(probe, SIGKILL);
  ASSERT_TRUE(started) << read_file(err_path);

  if (c.reader_gone) ::close(out[0]);
  std::ofstream(release) << "go";
  if (!c.reader_gone && !c.full_from_start) {
    // The write of "released"'s result (256 KiB, more than the pipe holds) has begun: it fills
    // the pipe and blocks.
    const int size = ::fcntl(out[0], F_GETPIPE_SZ);
    ASSERT_TRUE(wait_until([&] {
      int queued = 0;
      return ::ioctl(out[0], FIONREAD, &queued) == 0 && queued >= size / 2;
    }));
  }
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    ::kill(probe, c.signals[i]);
    if (i + 1 == c.signals.size()) continue;
    ASSERT_TRUE(wait_until([&] {
      return read_file(err_path).find("interrupt again to stop at once") != std::string::npos;
    })) << read_file(err_path);
  }
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t waited = 0;
  while ((waited = ::waitpid(probe, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waited == 0) {
    ::kill(probe, SIGKILL);
    ::waitpid(probe, &status, 0);
  }
  if (!c.reader_gone) ::close(out[0]);
  const std::string err = read_file(err_path);
  const std::string log = read_file(log_path);
  ASSERT_NE(waited, 0) << "still running after 20 s\n" << err;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
  EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << err;
  for (const auto& line : c.err_lines) {
    EXPECT_NE(err.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << err;
  }
  if (c.ends_by_itself) {
    EXPECT_EQ(err.find("stopped at once"), std::string::npos) << "the run did not end by itself:\n" << err;
  }
  if (!c.reason.empty()) {
    const std::string end = "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": ";
    EXPECT_NE(log.find(end), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(", \"reason\": \"" + c.reason + "\" }\n")) << log;
    for (const char* name : {"hang_a", "hang_b"}) {
      EXPECT_NE(log.find("{ \"type\": \"test\", \"name\": \"" + std::string(name) + "\", \"event\": \"failed\""),
                std::string::npos) << log;
    }
  }
  // Nothing left behind: no temporary directory, no child, no grandchild.
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << std::filesystem::directory_iterator(tmp)->path();
  for (const pid_t pid : descendants) {
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); })) << "process " << pid << " is still running";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, HarnessBlockedOutput,
    ::testing::Values(
        BlockedOutputCase{"reader stopped reading", false, {SIGTERM}, 143,
                          {"interrupted by SIGTERM: stopping 2 running scenarios; interrupt again to stop at once\n",
                           "error: interrupted by SIGTERM; stopped 2 running scenarios: hang_a, hang_b; 0 not started\n"},
                          "interrupted by SIGTERM", false, true},
        BlockedOutputCase{"reader stopped reading, interrupted twice", false, {SIGTERM, SIGTERM}, 143,
                          {"error: interrupted again; stopped at once\n"}, ""},
        BlockedOutputCase{"reader stopped reading before the run started", false, {SIGTERM}, 143,
                          {"interrupted by SIGTERM: stopping 0 running scenarios; interrupt again to stop at once\n",
                           "error: interrupted by SIGTERM; the run did not end within 10 s; stopped at once\n"},
                          "", true},
        BlockedOutputCase{"reader gone", true, {}, 101,
                          {"error: cannot write the report to standard output: Broken pipe\n"},
                          "cannot write the report to standard output: Broken pipe", false, true}),
    [](const ::testing::TestParamInfo<BlockedOutputCase>& row) {
      std::string name;
      for (const char ch : row.param.label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// The suite itself, started in an unusual environment: a temporary directory whose path is not
// UTF-8, relative, or named by an empty variable; standard streams closed; few descriptors. Each
// case runs the whole suite in a directory of its own, with HOME there too, and checks that
// nothing is left in the temporary directory and nothing made beside it.
struct SuiteEdgeCase {
  std::string label;
  std::string script;  // run by /bin/sh in the case's directory; "$@" is the suite and its arguments
  std::vector<std::string> args;
  Env env;  // on top of TMPDIR, TMP, TEMP and TEMPDIR removed and HOME set to the case's "home"
  std::string temp_name;  // the temporary directory, in the case's directory
  int exit_code;
  std::vector<std::string> passing = {};  // scenarios that pass (json events)
  std::string in_every_failure = {};      // each failing scenario's message holds it
  bool junit_report = false;              // the run writes report.xml: one whole report
};

std::set<std::string> entries_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().native());
  }
  return names;
}

TEST(Suite, StartsCleanInAnUnusualEnvironmentAndLeavesNothingBehind) {
  const std::string not_utf8 = "t\xff\xfe";
  const std::vector<std::string> json{"--format", "json"};
  const std::vector<std::string> junit{"--format", "junit", "--logfile", "report.xml"};
  const std::vector<std::string> all_pass{"handoff_child_defers_via_sentinel_exit_code", "handoff_child_does_not_wipe_inbox",
                                          "nested_psyche_layout", "trampoline_forwards_to_new_binary",
                                          "under_wrapper_env_causes_exit_2_and_defer_tag"};
  std::vector<SuiteEdgeCase> cases{
      // The sandboxes' paths reach the tool as they are; a scenario that needs a manifest to name
      // an install directory there says that JSON cannot.
      {"TMPDIR not UTF-8", "exec \"$@\"", json, {{"TMPDIR", "@/" + not_utf8}}, not_utf8, 101,
       {"handoff_child_does_not_wipe_inbox", "handoff_child_env_bypasses_duplicate_guard",
        "nested_psyche_layout", "psyche_relocate_on_start", "under_wrapper_env_without_handoff_polls_normally"},
       "is not UTF-8, so no plugin manifest can name it; set TMPDIR to a directory whose path is UTF-8"},
      {"TMPDIR relative", "exec \"$@\"", json, {{"TMPDIR", "t"}}, "t", 0, all_pass},
      {"TMPDIR relative, with a dot", "exec \"$@\"", json, {{"TMPDIR", "./t/"}}, "t", 0, all_pass},
      // As if unset: the next variable the system reads names the directory.
      {"TMPDIR empty", "exec \"$@\"", json, {{"TMPDIR", ""}, {"TMP", "@/t"}}, "t", 0, all_pass},
      {"standard output closed", "exec \"$@\" >&-", junit, {{"TMPDIR", "@/t"}}, "t", 0, {}, {}, true},
      {"all standard streams closed", "exec \"$@\" <&- >&- 2>&-", junit, {{"TMPDIR", "@/t"}}, "t", 0, {}, {}, true},
      // Most scenarios cannot start the tool (each run needs eight descriptors): they fail and say
      // why, and their sandboxes go all the same.
      {"eight descriptors", "ulimit -n 8 && exec \"$@\"", json, {{"TMPDIR", "@/t"}}, "t", 101, {},
       "Too many open files"},
  };
  // A file size limit below the tool's size (1 MiB): the scenarios that copy the tool fail and
  // say why, instead of the suite dying by SIGXFSZ; those that copy nothing pass. Put before the
  // row that a sanitized build leaves out.
  cases.insert(cases.end() - 1,
               {"file size limit", "ulimit -f 2048 && exec \"$@\"", json, {{"TMPDIR", "@/t"}}, "t", 101,
                {"handoff_child_does_not_wipe_inbox", "nested_psyche_layout"},
                "failed to copy test binary: File too large"});
  // A sanitizer's runtime needs descriptors of its own (UBSan's type checks read the memory
  // map), and stops the process when it gets none: the last row goes.
  if (kSanitized) cases.pop_back();
  const auto own = zell::runner::TempDir::create("zell-suite-edges").value();
  const auto runs = each_at_once(cases, [&own, &cases](const SuiteEdgeCase& c) {
    const auto dir = own.path() / std::to_string(&c - &cases.front());
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directory(dir / c.temp_name);
    zell::runner::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "cd \"$0\" && " + c.script, dir.string(), ZELL_SUITE};
    spec.args.insert(spec.args.end(), c.args.begin(), c.args.end());
    spec.env_removals = {"TMPDIR", "TMP", "TEMP", "TEMPDIR", "RUST_TEST_THREADS", "RUST_TEST_NOCAPTURE"};
    spec.env_overrides = {{"HOME", (dir / "home").string()}};
    for (auto [name, value] : c.env) {
      if (value.rfind("@/", 0) == 0) value = dir.string() + value.substr(1);
      spec.env_overrides.emplace_back(name, value);
    }
    spec.timeout = std::chrono::minutes(2);
    return zell::runner::run(spec);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& run = runs[i];
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(run) << run.error().description;
    EXPECT_EQ(run->exit_code, c.exit_code) << run->stdout_bytes << run->stderr_bytes;
    const auto dir = own.path() / std::to_string(i);
    std::set<std::string> expected{"home", c.temp_name};
    if (c.junit_report) expected.insert("report.xml");
    EXPECT_EQ(entries_in(dir), expected) << "made beside the temporary directory";
    EXPECT_EQ(entries_in(dir / c.temp_name), std::set<std::string>{}) << "left in the temporary directory";
    EXPECT_EQ(entries_in(dir / "home"), std::set<std::string>{}) << "made in the suite's own home";

    std::istringstream lines(run->stdout_bytes);
    std::map<std::string, std::string> outcome;
    for (std::string line; std::getline(lines, line);) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_discarded() || event["type"] != "test" || event["event"] == "started" ||
          event["event"] == "timeout") {
        continue;
      }
      outcome[event["name"]] = event["event"];
      if (event["event"] == "failed") {
        EXPECT_NE(event["stdout"].get<std::string>().find(c.in_every_failure), std::string::npos)
            << event["stdout"];
      }
    }
    for (const auto& name : c.passing) EXPECT_EQ(outcome[name], "ok") << name;
    if (c.junit_report) {
      const std::string report = read_file(dir / "report.xml");
      EXPECT_EQ(report.find("<?xml"), 0u) << report;
      EXPECT_EQ(report.find("<?xml", 1), std::string::npos) << "more than one report:\n" << report;
      EXPECT_EQ(report.find("<testsuites>"), report.rfind("<testsuites>")) << report;
      EXPECT_TRUE(report.ends_with("</testsuites>\n")) << report;
    }
  }
}

// A temporary directory on a file system mounted noexec (common on hardened CI runners): the run
// names the directory and the reason before any scenario, instead of scenarios failing as if
// the tool could not be run.
TEST(Suite, ATemporaryDirectoryMountedNoexecIsNamedBeforeAnyScenario) {
  const auto own = zell::runner::TempDir::create("zell-suite-noexec").value();
  const auto mount_point = own.path() / "t";
  std::filesystem::create_directory(mount_point);
  const auto command = [](std::vector<std::string> args) {
    zell::runner::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "exec \"$@\"", "sh"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return zell::runner::run(spec);
  };
  const auto mounted =
      command({"mount", "-t", "tmpfs", "-o", "noexec,size=16m", "tmpfs", mount_point.string()});
  if (!mounted || mounted->exit_code != 0) {
    GTEST_SKIP() << "cannot mount a noexec tmpfs here (needs root and a mount namespace that "
                    "allows it): "
                 << (mounted ? mounted->stderr_bytes : mounted.error().description);
  }
  struct Unmount {
    std::function<void()> undo;
    ~Unmount() { undo(); }
  } unmount{[&] { (void)command({"umount", mount_point.string()}); }};

  zell::runner::ProcessSpec spec;
  spec.program = ZELL_SUITE;
  spec.env_overrides = {{"TMPDIR", mount_point.string()}};
  spec.timeout = std::chrono::minutes(2);
  const auto run = zell::runner::run(spec);
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 101);
  EXPECT_EQ(run->stdout_bytes, "") << "no scenario runs";
  EXPECT_EQ(run->stderr_bytes,
            "error: the temporary directory " + zell::text::debug_quoted_path(mount_point) +
                " is on a file system mounted noexec, where the copies of the tool the scenarios "
                "make cannot be run; set TMPDIR to a directory where programs may run\n");
  EXPECT_EQ(entries_in(mount_point), std::set<std::string>{});
  // Listing asks nothing of the environment.
  spec.args = {"--list"};
  const auto listed = zell::runner::run(spec);
  ASSERT_TRUE(listed) << listed.error().description;
  EXPECT_EQ(listed->exit_code, 0) << listed->stderr_bytes;
}

#else

TEST(HarnessInterrupt, StopsEveryChildRemovesEveryDirectoryAndReports) {
  GTEST_SKIP() << "sends POSIX signals; on Windows the console control handler takes their place";
}

TEST(Suite, StartsCleanInAnUnusualEnvironmentAndLeavesNothingBehind) {
  GTEST_SKIP() << "needs /bin/sh, byte-string paths, closed descriptors and ulimit -n";
}

#endif

}  // namespace
