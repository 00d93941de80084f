#include "runner/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/cleanup_notes.h"
#include "runner/temp_dir.h"
#include "fixtures/excerpt.h"
#include "text/quote.h"
#include "exported_variable.h"
#include "test_files.h"
#include "wait_until.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;  // NOLINT: read only
#endif

namespace zell::runner {
namespace {

const std::filesystem::path kProbe = ZELL_PROCESS_PROBE_PATH;

ProcessOutput run_probe(std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {},
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  const auto result = run(ProcessSpec{kProbe, std::move(args), std::move(env), timeout});
  if (!result) {
    ADD_FAILURE() << "probe did not run: " << result.error().description;
    return {};
  }
  return *result;
}

// Parses the probe's "len:bytes\n" lines back into arguments.
std::vector<std::string> parse_echoed(const std::string& text) {
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto colon = text.find(':', at);
    if (colon == std::string::npos) break;
    const std::size_t length = std::stoul(text.substr(at, colon - at));
    args.push_back(text.substr(colon + 1, length));
    at = colon + 1 + length + 1;
  }
  return args;
}

long grandchild_pid(const std::string& out) {
  const auto at = out.find("grandchild=");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 11));
}

// Asks the probe whether `pid` still runs, giving an exiting process a moment to finish dying.
bool still_running(long pid) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (run_probe({"running", std::to_string(pid)}).exit_code != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ProcessRun, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "plain",     "with space",       "",          R"(a"quote)",   R"("quoted")",
      R"(back\slash)", R"(trailing\)", R"(trailing\\)", R"(\"mixed\\" end\)", "tab\tand\nnewline",
      "  ",        "-dash", "ünïcode"};
  std::vector<std::string> with_mode{"echo-args"};
  with_mode.insert(with_mode.end(), args.begin(), args.end());
  const auto out = run_probe(with_mode);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(parse_echoed(out.stdout_bytes), args);
}

TEST(ProcessRun, ReportsExitCodes) {
  for (const int code : {0, 1, 2, 42, 255}) {
    const auto out = run_probe({"exit", std::to_string(code)});
    EXPECT_EQ(out.exit_code, code) << "exit " << code;
    EXPECT_FALSE(out.stdout_cut || out.stderr_cut) << "both streams end with the child";
  }
}

#ifndef _WIN32
TEST(ProcessRun, ChildKilledBySignalReports128PlusSignal) {
  for (const int sig : {SIGTERM, SIGKILL, SIGSEGV}) {
    const auto out = run_probe({"raise", std::to_string(sig)});
    EXPECT_EQ(out.exit_code, 128 + sig) << "signal " << sig;
    EXPECT_FALSE(out.timed_out);
  }
}
#endif

// How a child that did not exit of its own accord ended, and how that reads; a child that exits
// (with any code) or that its time-out ends has no abnormal end.
TEST(ProcessRun, SaysHowAChildThatDidNotExitEnded) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> described;
  };
  const std::vector<Case> cases = {
#ifdef _WIN32
      {{"terminate", "0xC0000005"}, "status 0xC0000005 (access violation)"},
      {{"terminate", "0xC00000FD"}, "status 0xC00000FD (stack overflow)"},
      {{"terminate", "0xC0000409"}, "status 0xC0000409 (stack buffer overrun or fast fail)"},
      {{"terminate", "0xC0001234"}, "status 0xC0001234"},
      {{"terminate", "0xFFFFFFFF"}, std::nullopt},
      {{"terminate", "0xE0000001"}, std::nullopt},
#else
      {{"raise", std::to_string(SIGSEGV)}, "signal " + std::to_string(SIGSEGV) + " (SIGSEGV)"},
      {{"raise", std::to_string(SIGABRT)}, "signal " + std::to_string(SIGABRT) + " (SIGABRT)"},
      {{"raise", std::to_string(SIGKILL)}, "signal " + std::to_string(SIGKILL) + " (SIGKILL)"},
      {{"raise", std::to_string(SIGTERM)}, "signal " + std::to_string(SIGTERM) + " (SIGTERM)"},
      {{"exit", std::to_string(128 + SIGSEGV)}, std::nullopt},
#endif
      {{"exit", "1"}, std::nullopt},
      {{"exit", "0"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string row = c.args[0] + " " + c.args[1];
    const auto out = run_probe(c.args);
    ASSERT_EQ(out.abnormal_end.has_value(), c.described.has_value()) << row;
    if (c.described) {
      EXPECT_EQ(describe(*out.abnormal_end), *c.described) << row;
    }
  }
  const auto timed = run_probe({"sleep", "60000"}, {}, std::chrono::milliseconds(200));
  EXPECT_TRUE(timed.timed_out);
  EXPECT_FALSE(timed.abnormal_end.has_value()) << "the time-out's own kill is no crash";
}

TEST(ProcessRun, DrainsBothStreamsBeyondPipeCapacity) {
  constexpr std::size_t kBytes = 4 * 1024 * 1024;
  const auto out = run_probe({"flood", std::to_string(kBytes)});
  EXPECT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.stdout_bytes.size(), kBytes);
  ASSERT_EQ(out.stderr_bytes.size(), kBytes);
  EXPECT_EQ(std::count(out.stdout_bytes.begin(), out.stdout_bytes.end(), 'o'),
            static_cast<std::ptrdiff_t>(kBytes));
  EXPECT_EQ(std::count(out.stderr_bytes.begin(), out.stderr_bytes.end(), 'e'),
            static_cast<std::ptrdiff_t>(kBytes));
}

TEST(ProcessRun, ChildReadingStandardInputSeesItsEnd) {
  // A limit of the test's own: a child that never sees the end of its input waits forever.
  const auto out = run_probe({"read-stdin"}, {}, std::chrono::seconds(30));
  ASSERT_FALSE(out.timed_out) << "the child still waited for its standard input after 30 s";
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_bytes, "stdin-bytes=0");
}

TEST(ProcessRun, TimeOutEndsChildAndItsDescendantsWithExitCodeOne) {
  const auto out =
      run_probe({"hang-with-grandchild", kProbe.string()}, {}, std::chrono::milliseconds(1500));
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_code, 1);
  const long pid = grandchild_pid(out.stdout_bytes);
  ASSERT_GT(pid, 0) << "probe output: " << out.stdout_bytes;
  EXPECT_FALSE(still_running(pid)) << "grandchild " << pid << " survived the time-out";
  EXPECT_EQ(out.left_running, std::vector<LeftProcess>{}) << "the time-out ended them, not the end";
}

TEST(ProcessRun, ChildThatEndsInTimeIsNotMarkedTimedOut) {
  const auto out = run_probe({"exit", "3"}, {}, std::chrono::milliseconds(60000));
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.exit_code, 3);
}

TEST(ProcessRun, TimeOutTooLongForTheClockWaitsForTheChild) {
  // In nanoseconds these do not fit a 64-bit count; a wait that overflows expires at once.
  using std::chrono::milliseconds;
  for (const milliseconds limit : {milliseconds::max(), milliseconds::max() - milliseconds(1),
                                   milliseconds(std::chrono::hours(24 * 365 * 300))}) {
    const auto out = run_probe({"sleep", "300"}, {}, limit);
    EXPECT_FALSE(out.timed_out) << limit.count() << " ms";
    EXPECT_EQ(out.exit_code, 0) << limit.count() << " ms";
  }
}

TEST(ProcessRun, EndOfRunKillsWhatIsLeftOfTheChildsGroup) {
  // A grandchild left in the group, holding the output pipes or not, sleeps for ten minutes;
  // once the run has returned it must be gone, so it can never write where the run's owner
  // has cleaned up.
  for (const std::string streams : {"detached", "attached"}) {
    const auto out = run_probe({"leave-sleeper", kProbe.string(), streams});
    EXPECT_EQ(out.exit_code, 0) << streams;
    const long pid = grandchild_pid(out.stdout_bytes);
    ASSERT_GT(pid, 0) << streams << ": " << out.stdout_bytes;
    EXPECT_FALSE(still_running(pid)) << streams << ": grandchild " << pid << " outlived the run";
    // Named to the caller, as still running in the group when the child had exited.
    std::vector<LeftProcess> left = out.left_running;
#ifdef _WIN32
    // The console host of a process started with a console of its own ("detached") is in the
    // job too, and is named as well.
    std::erase_if(left, [&](const LeftProcess& p) {
      return p.name == "conhost.exe" && streams == "detached";
    });
#endif
    EXPECT_EQ(left, (std::vector<LeftProcess>{{kProbe.filename().string(), false}})) << streams;
  }
  // A run that leaves nothing names nothing.
  EXPECT_EQ(run_probe({"exit", "0"}).left_running, std::vector<LeftProcess>{});
}

TEST(ProcessRun, EachStreamKeepsAtMostItsLimitAndCountsTheRest) {
  struct Case {
    std::size_t limit;
    std::size_t written;
  };
  const std::vector<Case> cases = {
      {0, 1000}, {1000, 1000}, {1000, 1001}, {1000, 300000}, {100000, 3 * 65536 + 7}, {5000, 0}};
  for (const auto& c : cases) {
    const std::string row =
        "limit " + std::to_string(c.limit) + ", written " + std::to_string(c.written);
    ProcessSpec spec{kProbe, {"flood", std::to_string(c.written)}, {}, std::nullopt};
    spec.capture_limit = c.limit;
    const auto result = run(spec);
    ASSERT_TRUE(result) << row << ": " << result.error().description;
    const std::size_t kept = std::min(c.limit, c.written);
    EXPECT_EQ(result->exit_code, 0) << row;
    EXPECT_EQ(result->stdout_bytes, std::string(kept, 'o')) << row;
    EXPECT_EQ(result->stderr_bytes, std::string(kept, 'e')) << row;
    EXPECT_EQ(result->stdout_dropped, c.written - kept) << row;
    EXPECT_EQ(result->stderr_dropped, c.written - kept) << row;
  }
}

TEST(ProcessRun, DefaultLimitKeepsSixteenMebibytesOfAStream) {
  // One stream past the limit, the other quiet: the limit is per stream.
  constexpr std::size_t kLimit = std::size_t{16} << 20;
  EXPECT_EQ(kDefaultCaptureLimit, kLimit);
  const auto out = run_probe({"flood-stream", "stderr", std::to_string(kLimit + 12345)});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stderr_bytes.size(), kLimit);
  EXPECT_EQ(out.stderr_dropped, 12345u);
  EXPECT_TRUE(out.stdout_bytes.empty());
  EXPECT_EQ(out.stdout_dropped, 0u);
}

TEST(ProcessRun, ReturnsWhenADescendantStillHoldsThePipes) {
  // The grandchild writes after five seconds; the run must have returned long before.
  const auto out = run_probe({"leave-grandchild", kProbe.string(), "5000"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_bytes, "parent-done\n");
  EXPECT_TRUE(out.stdout_cut) << "the run did not read to the stream's end, and must say so";
  EXPECT_TRUE(out.stderr_cut);
}

TEST(ProcessRun, KeepsWhatADescendantWritesJustAfterTheChildExits) {
  // The grandchild writes the moment its parent has exited, well within the runner's grace.
  const TempDir dir = TempDir::create("zell-process-test").value();
  const auto ready = (dir.path() / "grandchild-running").string();
  const auto out = run_probe({"leave-late-writer", kProbe.string(), ready});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_bytes, "parent-done\ngrandchild-late\n")
      << "output written by a descendant right after the child's exit was lost";
}

TEST(ProcessRun, OverridesApplyOnTopOfInheritedEnvironment) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"ZELL_PROBE_A", "one"}}, "ZELL_PROBE_A", "count=1 value=one"},
      {{{"ZELL_PROBE_A", "one"}, {"ZELL_PROBE_A", "two"}}, "ZELL_PROBE_A", "count=1 value=two"},
      {{{"ZELL_PROBE_A", ""}}, "ZELL_PROBE_A", "count=1 value="},
      {{{"ZELL_PROBE_A", "a=b c"}}, "ZELL_PROBE_A", "count=1 value=a=b c"},
      // PATH is inherited; the override replaces it rather than adding a second entry.
      {{{"PATH", "/nowhere"}}, "PATH", "count=1 value=/nowhere"},
      {{{"ZELL_PROBE_A", "one"}}, "ZELL_PROBE_UNSET", "count=0 unset"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_probe({"env", c.name}, c.env).stdout_bytes, c.expected) << c.expected;
  }
}

TEST(ProcessRun, RemovalsDropInheritedVariablesBeforeOverridesApply) {
  struct Case {
    std::vector<std::string> removals;
    std::vector<std::pair<std::string, std::string>> env;
    std::string name;
    std::string expected;
  };
  // PATH is inherited by every test run.
  const std::vector<Case> cases = {
      {{"PATH"}, {}, "PATH", "count=0 unset"},
      {{"PATH"}, {{"PATH", "/nowhere"}}, "PATH", "count=1 value=/nowhere"},
      {{"ZELL_PROBE_UNSET"}, {}, "PATH", "count=1 value="},  // prefix: PATH still there
  };
  for (const auto& c : cases) {
    ProcessSpec spec{kProbe, {"env", c.name}, c.env, std::nullopt};
    spec.env_removals = c.removals;
    const auto result = run(spec);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(result->stdout_bytes.substr(0, c.expected.size()), c.expected)
        << "removals " << c.removals.front() << ", reading " << c.name;
  }
}

TEST(ProcessRun, InheritedVariableNotNamedByOverridesReachesChild) {
  // The first probe gets the guard as an override; the probe it starts names other variables
  // only, so what it sees was inherited.
  const auto out = run_probe({"relay-env", kProbe.string(), "KIV_TRAMPOLINE_GUARD"},
                             {{"KIV_TRAMPOLINE_GUARD", "1"}});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "count=1 value=1");
}

TEST(ProcessRun, InvalidUtf8DecodesWithReplacementAndStaysSearchable) {
  const auto out = run_probe({"bytes"});
  const std::string text = fixtures::lossy_text(out.stdout_bytes);
  EXPECT_EQ(text, "before \uFFFD\uFFFD marker \uFFFD after \uFFFD end");
  EXPECT_NE(text.find("marker"), std::string::npos);
  EXPECT_NE(fixtures::lossy_text(out.stderr_bytes).find("\uFFFD marker"), std::string::npos);
}

// The child starts where it is told, else where the caller stands; the caller stays where it is.
TEST(ProcessRun, ChildStartsInItsWorkingDirectoryOrTheCallers) {
  const TempDir dir = TempDir::create("zell-process-test").value();
  const std::filesystem::path caller = std::filesystem::current_path();
  ProcessSpec spec{kProbe, {"cwd"}, {}, std::nullopt};
  spec.working_directory = dir.path();
  const auto inside = run(spec);
  ASSERT_TRUE(inside) << inside.error().description;
  EXPECT_TRUE(std::filesystem::equivalent(inside->stdout_bytes, dir.path())) << inside->stdout_bytes;
  spec.working_directory.clear();
  const auto beside = run(spec);
  ASSERT_TRUE(beside) << beside.error().description;
  EXPECT_TRUE(std::filesystem::equivalent(beside->stdout_bytes, caller)) << beside->stdout_bytes;
  EXPECT_EQ(std::filesystem::current_path(), caller);
}

// A working directory the child cannot enter (missing, or a file) is a failure to start that
// names it; the program does not run.
TEST(ProcessRun, AWorkingDirectoryTheChildCannotEnterIsAFailureToStartNamingIt) {
  const TempDir dir = TempDir::create("zell-process-test").value();
  const std::filesystem::path file = dir.path() / "a-file";
  std::ofstream(file) << "x";
  for (const auto& where : {dir.path() / "missing", file}) {
    ProcessSpec spec{kProbe, {"make-temp-file"}, {}, std::nullopt};
    spec.env_overrides = {{"TMPDIR", dir.path().string()}, {"TMP", dir.path().string()}};
    spec.working_directory = where;
    const auto result = run(spec);
    ASSERT_FALSE(result) << where;
    EXPECT_EQ(result.error().kind, ProcessErrorKind::kStart);
    const std::string head = "cannot enter the working directory " + text::quoted(where) + ": ";
    EXPECT_EQ(result.error().description.rfind(head, 0), 0u) << result.error().description;
    EXPECT_GT(result.error().description.size(), head.size()) << result.error().description;
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "the program never ran (it would have made a file)";
}

TEST(ProcessRun, ProgramThatCannotStartIsAnErrorValueNamingIt) {
  const TempDir dir = TempDir::create("zell-process-test").value();
  for (const auto& program : {dir.path() / "missing", dir.path()}) {
    const auto result = run(ProcessSpec{program, {}, {}, std::nullopt});
    ASSERT_FALSE(result) << program;
    EXPECT_EQ(result.error().kind, ProcessErrorKind::kStart);
    // "<program>: <the system's description>"
    const std::string head = fixtures::path_text(program) + ": ";
    EXPECT_EQ(result.error().description.rfind(head, 0), 0u) << result.error().description;
    EXPECT_GT(result.error().description.size(), head.size()) << result.error().description;
  }
}

#ifndef _WIN32
TEST(ProcessRun, NoDescriptorsForPipesIsAFailureToStartNotAnException) {
  // Every descriptor this process may have is taken: the runner's pipes cannot be made.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && taken.size() < 100000;) {
    taken.push_back(fd);
  }
  // Without a limit the loop above stops at 100000; lower the limit to what is open now.
  rlimit lowered = saved;
  lowered.rlim_cur = taken.empty() ? 3 : static_cast<rlim_t>(taken.back());
  ::setrlimit(RLIMIT_NOFILE, &lowered);
  const auto result = run(ProcessSpec{kProbe, {"exit", "0"}, {}, std::nullopt});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (const int fd : taken) ::close(fd);
  ASSERT_FALSE(result) << "a run without descriptors for its pipes succeeded";
  EXPECT_EQ(result.error().kind, ProcessErrorKind::kStart);
  EXPECT_EQ(result.error().description.rfind("cannot create a pipe: ", 0), 0u)
      << result.error().description;
}

#ifdef __linux__
TEST(ProcessRun, NoMemoryForReaderThreadsIsAnErrorValueNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes need address space beyond any small limit";
#endif
  // The probe caps its own address space a little above what it uses, then runs a probe.
  const auto out = run_probe({"run-capped", kProbe.string()});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes.rfind("thread: cannot create a thread: ", 0), 0u) << out.stdout_bytes;
}
#endif

TEST(ProcessRun, ChildStartsWithDefaultSignalsAndNoneBlocked) {
  // What a harness may have set for itself: ignored signals, blocked ones on this thread.
  const std::vector<int> ignore = {SIGPIPE, SIGUSR1, SIGALRM, SIGHUP};
  std::vector<struct sigaction> saved(ignore.size());
  for (std::size_t i = 0; i < ignore.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(ignore[i], &action, &saved[i]);
  }
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGWINCH);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const auto out = run_probe({"signals"});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (std::size_t i = 0; i < ignore.size(); ++i) sigaction(ignore[i], &saved[i], nullptr);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_bytes, "ignored: blocked:");
}
#endif

#ifndef _WIN32
// A session of its own: the tool has no controlling terminal to write escapes to or to change the
// modes of (stty), and its session leads its own process group, which the end of the run kills.
#ifndef _WIN32
TEST(ProcessRun, ChildLeadsASessionOfItsOwnWithoutATerminal) {
  const auto out = run_probe({"session"});
  EXPECT_EQ(out.stdout_bytes, "session-leader=yes terminal=no");
}
#endif

#ifdef __linux__
// A suite killed by SIGKILL while a run's tool hangs (on a worker thread, as the harness runs
// them): the tool does not run on.
TEST(ProcessRun, ChildDiesWithTheProcessThatRanIt) {
  const TempDir dir = TempDir::create("zell-process-orphan").value();
  const std::string ids = (dir.path() / "ids").string();
  const std::string probe = kProbe.string();
  std::vector<char*> argv{const_cast<char*>(probe.c_str()), const_cast<char*>("run-on-thread"),
                          const_cast<char*>(probe.c_str()), const_cast<char*>(ids.c_str()), nullptr};
  pid_t suite = -1;
  ASSERT_EQ(posix_spawn(&suite, probe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const bool started = unit_test::wait_until([&] { return std::filesystem::exists(ids); });
  ::kill(suite, SIGKILL);
  int status = 0;
  ::waitpid(suite, &status, 0);
  ASSERT_TRUE(started);
  const std::string text = unit_test::read_file(ids);
  const long child = std::stol(text.substr(text.find("child=") + 6));
  EXPECT_FALSE(still_running(child)) << text;
  EXPECT_FALSE(still_running(grandchild_pid(text))) << "a process of the child's group: " << text;
}

// A process that leaves the run's group and session is ended when the run ends, and named as one
// that escaped the group.
TEST(ProcessRun, ProcessThatLeftTheGroupIsEndedWithTheRunAndNamed) {
  const auto out = run_probe({"leave-session", kProbe.string()});
  const long grandchild = grandchild_pid(out.stdout_bytes);
  ASSERT_GT(grandchild, 0) << out.stdout_bytes;
  EXPECT_FALSE(still_running(grandchild));
  EXPECT_EQ(out.left_running, (std::vector<LeftProcess>{{"process_probe", true}}));
}
#endif

// Even a descriptor this process holds without close-on-exec (opened by code that forgot it, or
// inherited from whoever started the suite) does not reach the child.
TEST(ProcessRun, ChildInheritsOnlyItsStandardStreams) {
  const int file = ::open("/dev/null", O_RDONLY);
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int high = ::dup2(file, 200);
  ASSERT_GE(file, 3);
  ASSERT_EQ(high, 200);
  const auto out = run_probe({"open-fds"});
  for (const int fd : {file, pipe_ends[0], pipe_ends[1], high}) ::close(fd);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_bytes, "") << "descriptors the child was started with";
}

TEST(ProcessRun, ChildInheritsNoPipeOfAConcurrentRun) {
  // Descriptors the test process itself hands to every child.
  std::set<std::string> inheritable;
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) inheritable.insert(std::to_string(fd));
  }
  std::vector<std::thread> threads;
  std::vector<std::string> listings(4);
  for (auto& listing : listings) {
    threads.emplace_back([&listing] {
      for (int i = 0; i < 5; ++i) listing += run_probe({"open-fds"}).stdout_bytes;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& listing : listings) {
    std::istringstream fds(listing);
    for (std::string fd; fds >> fd;) EXPECT_TRUE(inheritable.contains(fd)) << "leaked fd " << fd;
  }
}
#endif

TEST(TempDir, IsUniqueAndRemovedWithItsContents) {
  std::filesystem::path first_path;
  {
    const TempDir first = TempDir::create("zell-process-test").value();
    const TempDir second = TempDir::create("zell-process-test").value();
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    // Windows names the temporary directory with a trailing separator; its parent_path drops it.
    EXPECT_EQ(first.path().parent_path(),
              (std::filesystem::temp_directory_path() / "").parent_path());
    std::filesystem::create_directories(first.path() / "a" / "b");
    std::ofstream(first.path() / "a" / "b" / "file") << "data";
  }
  EXPECT_FALSE(std::filesystem::exists(first_path));
}

// A directory given up for a look is renamed without its owner's mark, whole; when that name is
// taken it stays where it was, and keep() names that place, not the name it could not have.
TEST(TempDir, AKeptDirectoryIsRenamedWithoutItsMarkOrStaysWhereItWas) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "the kept name is taken" : "renamed");
    TempDir dir = TempDir::create("zell-keep-test").value();
    const std::filesystem::path old = dir.path();
    std::ofstream(old / "file") << "data";
    const std::string name = old.filename().string();
    const std::filesystem::path renamed =
        old.parent_path() / ("zell-keep-test-kept" + name.substr(name.rfind('-')));
    if (taken) std::filesystem::create_directories(renamed / "another");
    const auto kept = dir.keep();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, taken ? old : renamed);
    EXPECT_TRUE(std::filesystem::exists(*kept / "file"));
    EXPECT_EQ(std::filesystem::exists(old), taken);
    EXPECT_TRUE(dir.path().empty());
    std::error_code ignored;
    std::filesystem::remove_all(old, ignored);
    std::filesystem::remove_all(renamed, ignored);
  }
}

#ifndef _WIN32
// std::filesystem::remove_all holds a descriptor for each level of the tree: under a low limit
// a deep sandbox stayed behind. The owner removes it with one, and never through a link.
TEST(TempDir, IsRemovedWithASingleFreeDescriptorAndNotThroughALink) {
  const TempDir outside = TempDir::create("zell-process-test").value();
  std::ofstream(outside.path() / "keep") << "x";
  const auto out = run_probe({"remove-deep-tree", "12", outside.path().string()});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "gone");
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "keep"));
}
#endif

#ifndef _WIN32
// What a tool can do to its sandbox as an ordinary user (the probe drops to nobody when run as
// root, to whom permissions are no barrier): the sandbox is removed all the same, without a word,
// and a link (at the bottom of the deep tree, or in the sandbox's own place) is removed, not
// followed.
TEST(TempDir, IsRemovedWhenTheToolMadeThatHard) {
  const TempDir outside = TempDir::create("zell-process-test").value();
  std::ofstream(outside.path() / "keep") << "x";
  for (const char* kind : {"mode-000", "read-only", "deep", "a-file", "a-link"}) {
    SCOPED_TRACE(kind);
    const auto out = run_probe({"remove-hard-tree", kind, outside.path().string()});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_bytes, "gone");
    EXPECT_EQ(out.stderr_bytes, "");
  }
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "keep"));
}

// A directory whose owner was killed is removed by the next process that makes one in the same
// place, and only such a one: a living owner's stays, and so does one that carries no owner.
TEST(TempDir, WhatAKilledOwnerLeftIsRemovedByTheNextAndNothingElse) {
  const TempDir base = TempDir::create("zell-owner-test").value();
  const unit_test::ExportedVariable tmpdir("TMPDIR", base.path().string());
  const auto hold = [](const std::string& file) {
    const std::string probe = kProbe.string();
    std::vector<char*> argv{const_cast<char*>(probe.c_str()), const_cast<char*>("hold-temp-dir"),
                            const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), environ);
    unit_test::wait_until([&] { return std::filesystem::exists(file); });
    return std::pair{pid, std::filesystem::path(unit_test::read_file(file))};
  };
  const auto [killed, killed_dir] = hold((base.path() / "killed").string());
  const auto [living, living_dir] = hold((base.path() / "living").string());
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  const auto unowned = base.path() / "zell-sandbox-0123456789abcdef";
  std::filesystem::create_directory(unowned);
  ASSERT_TRUE(std::filesystem::exists(killed_dir));

  { const TempDir next = TempDir::create("zell-next").value(); }

  EXPECT_FALSE(std::filesystem::exists(killed_dir));
  EXPECT_TRUE(std::filesystem::exists(living_dir));
  EXPECT_TRUE(std::filesystem::exists(unowned));
  std::size_t locks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(base.path())) {
    locks += entry.path().filename().string().starts_with("zell-owner-") ? 1 : 0;
  }
  EXPECT_EQ(locks, 2u) << "the living owner's and this process's";
  ::kill(living, SIGKILL);
  ::waitpid(living, nullptr, 0);
}

// What cannot be removed (a directory of another user's in the sandbox, one the user can list
// but not empty, or not even open) is named, with the reason, on standard error and in the notes
// that fail its scenario; the removal ends all the same.
TEST(TempDir, WhatCannotBeRemovedIsNamedWithTheReason) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to put a directory of another user's in a sandbox";
  for (const auto& [kind, left] : {std::pair{"foreign", "/foreign/f"}, {"foreign-closed", "/foreign"}}) {
    SCOPED_TRACE(kind);
    const auto out =
        run_probe({"remove-hard-tree", kind, "/nonexistent"}, {}, std::chrono::seconds(60));
    EXPECT_EQ(out.exit_code, 0);
    const std::regex named(R"(cannot remove the temporary directory "[^"]*/zell-probe-hard-[0-9a-f-]+": )"
                           R"("[^"]*/zell-probe-hard-[0-9a-f-]+)" + std::string(left) +
                           R"(": Permission denied)");
    EXPECT_TRUE(std::regex_search(out.stdout_bytes, named)) << out.stdout_bytes;
    EXPECT_EQ(out.stdout_bytes.rfind("left\n", 0), 0u) << out.stdout_bytes;
    EXPECT_EQ(out.stderr_bytes.rfind("error: cannot remove the temporary directory ", 0), 0u)
        << out.stderr_bytes;
    EXPECT_TRUE(std::regex_search(out.stderr_bytes, named)) << out.stderr_bytes;
  }
}
#endif

#ifdef __linux__
// A tool that mounts something in its sandbox (a bind mount of a directory outside it): the
// removal does not cross into it, so what is mounted keeps every file; the mount point is named,
// and so the directory is reported as left. In mount namespaces of the probe's own (as root, or
// as root of a user namespace otherwise), which end with it.
TEST(TempDir, RemovalNeverCrossesIntoAMountAndNamesWhatItLeft) {
  const TempDir base = TempDir::create("zell-process-test").value();
  const auto outside = base.path() / "outside";
  std::filesystem::create_directories(outside / "sub");
  std::ofstream(outside / "keep") << "x";
  std::ofstream(outside / "sub" / "keep") << "y";
  std::filesystem::create_directories(base.path() / "tmp");
  const auto out = run_probe({"remove-mounted-tree", outside.string()},
                             {{"TMPDIR", (base.path() / "tmp").string()}});
  ASSERT_EQ(out.exit_code, 0) << "the probe could not mount (73 to 77: which step): "
                              << out.stdout_bytes << out.stderr_bytes;
  EXPECT_TRUE(std::filesystem::exists(outside / "keep")) << "removed through the mount";
  EXPECT_TRUE(std::filesystem::exists(outside / "sub" / "keep")) << "removed through the mount";
  const std::regex named(R"(^left\ncannot remove the temporary directory "[^"]*/zell-probe-mounted-[0-9a-f-]+": )"
                         R"("[^"]*/zell-probe-mounted-[0-9a-f-]+/home/mounted": another file system is )"
                         R"(mounted there, and the removal does not cross into it$)");
  EXPECT_TRUE(std::regex_search(out.stdout_bytes, named)) << out.stdout_bytes;
  EXPECT_NE(out.stderr_bytes.find("error: cannot remove the temporary directory "), std::string::npos)
      << out.stderr_bytes;
}

// Files that cannot be removed (the immutable flag, which only root can set) are each named,
// and the directory is reported as left, never silently.
TEST(TempDir, FilesThatCannotBeRemovedAreEachNamed) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can set the immutable flag";
  const TempDir base = TempDir::create("zell-process-test").value();
  std::filesystem::create_directories(base.path() / "tmp");
  const auto out = run_probe({"remove-immutable-tree"}, {{"TMPDIR", (base.path() / "tmp").string()}});
  ASSERT_EQ(out.exit_code, 0) << out.stdout_bytes << out.stderr_bytes;
  const std::string dir = R"("[^"]*/zell-probe-immutable-[0-9a-f-]+)";
  const std::regex named("^left\ncannot remove the temporary directory " + dir + R"(": )" + dir +
                         R"re(/stuck/(one|two)": Operation not permitted; and )re" + dir +
                         R"re(/stuck/(one|two)": Operation not permitted$)re");
  EXPECT_TRUE(std::regex_search(out.stdout_bytes, named)) << out.stdout_bytes;
}
#endif

TEST(TempDir, UnusableTemporaryDirectoryIsNamedWithTheVariableThatChoosesIt) {
  const TempDir scratch = TempDir::create("zell-process-test").value();
  std::ofstream(scratch.path() / "a-file") << "x";
#ifdef _WIN32
  const std::string variable = "TMP";
#else
  const std::string variable = "TMPDIR";
#endif
  for (const auto& base : {scratch.path() / "missing", scratch.path() / "a-file"}) {
    const unit_test::ExportedVariable env(variable, base.string());
    const auto made = TempDir::create("zell-process-test");
    if (made) {
      ADD_FAILURE() << base << ": a directory was created";
      continue;
    }
    const std::string& message = made.error().message;
    EXPECT_NE(message.find(base.string()), std::string::npos) << message;
    EXPECT_NE(message.find("set " + variable), std::string::npos) << message;
    EXPECT_TRUE(made.error().error) << message;
  }
}

}  // namespace
}  // namespace zell::runner
