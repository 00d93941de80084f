// interrupt_runs and remove_live_temp_dirs, in a process of their own: both act on the whole
// process once and for good; and the harness's interrupt watch, in a child process, as it may end
// the process.
#include "runner/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "harness/interrupt_watch.h"
#include "runner/process.h"
#include "runner/temp_dir.h"
#include "process_alive.h"
#include "test_files.h"
#include "wait_until.h"


namespace zell::runner {
namespace {

const std::filesystem::path kProbe = ZELL_PROCESS_PROBE_PATH;

// Whether process `pid` still runs: no process of that id, or one that has ended and waits to be
// reaped, does not. An exiting process gets a few seconds to finish dying.
bool still_running(long pid) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (!unit_test::process_alive(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

using unit_test::read_file;

long pid_after(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

TEST(InterruptRuns, StopsARunningChildWithItsGroupAndRefusesLaterRuns) {
  const TempDir dir = TempDir::create("zell-interrupt-test").value();
  const std::filesystem::path ids = dir.path() / "ids";
  EXPECT_FALSE(runs_interrupted());

  // A child that would hang for ten minutes with a grandchild, run without a time-out on a
  // thread of its own, as a scenario would.
  std::optional<Expected<ProcessOutput>> result;
  std::thread scenario([&] {
    result.emplace(run(ProcessSpec{
        kProbe, {"hang-with-grandchild", kProbe.string(), ids.string()}, {}, std::nullopt}));
  });
  // The child names itself and its grandchild once both run.
  std::string text;
  for (int attempt = 0; attempt < 3000 && text.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read_file(ids);
  }
  const long child = pid_after(text, "child=");
  const long grandchild = pid_after(text, "grandchild=");

  interrupt_runs();
  scenario.join();  // would take ten minutes if the interrupt did not reach the child
  EXPECT_TRUE(runs_interrupted());
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result) << "the interrupted run reported an outcome";
  EXPECT_EQ(result->error().kind, ProcessErrorKind::kInterrupted);
  EXPECT_EQ(result->error().description, "the run was interrupted");
  ASSERT_GT(child, 0) << "the child never wrote its ids: " << text;
  ASSERT_GT(grandchild, 0) << text;
  EXPECT_FALSE(still_running(child));
  EXPECT_FALSE(still_running(grandchild)) << "the child's group outlived the interrupt";

  // Later runs fail at once without starting their program (which would write "live-args").
  const auto later = run(ProcessSpec{
      kProbe, {"live", "x"}, {{"HOME", dir.path().string()}}, std::chrono::milliseconds(60000)});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, ProcessErrorKind::kInterrupted);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "live-args"));
  interrupt_runs();  // a second call is harmless
  EXPECT_TRUE(runs_interrupted());
}

TEST(RemoveLiveTempDirs, RemovesEveryLiveDirectoryAndRefusesNewOnes) {
  const TempDir first = TempDir::create("zell-interrupt-test").value();
  TempDir moved_from = TempDir::create("zell-interrupt-test").value();
  const TempDir second =
      std::move(moved_from);  // the registry follows the directory, not the owner
  std::filesystem::create_directories(first.path() / "a" / "b");
  std::ofstream(first.path() / "a" / "b" / "file") << "data";
  // A directory that ended before is no business of the registry; a file beside the run's
  // directories is not touched.
  const std::filesystem::path outside =
      std::filesystem::temp_directory_path() / (first.path().filename().string() + "-outside");
  std::ofstream(outside) << "keep";

  // Called on another thread than the owners', as the harness's interrupt path does.
  std::thread([] { remove_live_temp_dirs(); }).join();

  EXPECT_FALSE(std::filesystem::exists(first.path()));
  EXPECT_FALSE(std::filesystem::exists(second.path()));
  EXPECT_TRUE(std::filesystem::exists(outside));
  std::filesystem::remove(outside);
  // A scenario still running fails with the reason, should it ask for another directory.
  const auto made = TempDir::create("zell-interrupt-test");
  if (made) {
    ADD_FAILURE() << "a temporary directory was made after the interrupt: " << made->path();
  } else {
    const TempDirError& e = made.error();
    EXPECT_NE(e.message.find("the run was interrupted; no new temporary directories"),
              std::string::npos)
        << e.message;
    EXPECT_EQ(e.error, std::make_error_code(std::errc::operation_canceled)) << e.message;
  }
  remove_live_temp_dirs();  // a second call is harmless
}

#ifdef __linux__
// Whether `number` is a system call of poll's (some architectures have ppoll only).
constexpr bool is_poll(long number) {
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// How the child of an interrupt case makes the interrupt hard for the watch, once the watch is
// made.
struct WatchCase {
  std::string label;
  void (*before_interrupt)();
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.label; }

class InterruptWatchCase : public ::testing::TestWithParam<WatchCase> {};

// The watch tells of the interrupt once, and still ends the process once the stop limit has
// passed after it, in a child whose run never ends.
TEST_P(InterruptWatchCase, TellsOfTheInterruptAndStopsAtTheLimit) {
  // The child's standard error is a pipe: the watch's stop removes every live temporary
  // directory, and the child has this process's.
  int err[2] = {-1, -1};
  ASSERT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::dup2(err[1], STDERR_FILENO) < 0) ::_exit(90);
    harness::InterruptWatch watch([](const harness::Interrupt& what) {
      const std::string line = "told: " + what.name + " " + std::to_string(what.exit_status) + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    });
    GetParam().before_interrupt();
    ::kill(::getpid(), SIGTERM);
    for (;;) ::sleep(1);  // a run that does not end: only the watch ends the process
  }
  ::close(err[1]);
  int status = 0;
  const bool ended = unit_test::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  std::string text;
  char buffer[512];
  for (ssize_t n = 0; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(err[0]);
  ASSERT_TRUE(ended) << "still running a minute after the interrupt\n" << text;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << text;
  EXPECT_EQ(WEXITSTATUS(status), 143) << text;
  EXPECT_EQ(text,
            "told: SIGTERM 143\n"
            "\nerror: interrupted by SIGTERM; the run did not end within 10 s; stopped at once\n");
}

// A signal may land on any thread that does not block it, the watch's own among them: here the
// only one, once it waits in poll (to be interrupted there).
void land_on_the_watchs_thread() {
  const auto watch_waits = [] {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (task.path().filename() == std::to_string(::getpid())) continue;
      std::istringstream syscall(read_file(task.path() / "syscall"));
      long number = -1;
      if (syscall >> number && is_poll(number)) return true;
    }
    return false;
  };
  if (!unit_test::wait_until(watch_waits, std::chrono::milliseconds(1))) ::_exit(91);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, s);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

// No thread can start for telling of the interrupt: the address space has no room for another
// stack (the watch tells on its own thread then).
void leave_no_room_for_a_thread() {
  std::istringstream statm(read_file("/proc/self/statm"));
  rlim_t pages = 0;
  if (!(statm >> pages)) ::_exit(92);
  const rlim_t size = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{size + 1024 * 1024, size + 1024 * 1024};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(93);
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, InterruptWatchCase,
    ::testing::Values(WatchCase{"on_its_own_thread", &land_on_the_watchs_thread},
                      WatchCase{"without_a_thread_to_tell", &leave_no_room_for_a_thread}),
    [](const ::testing::TestParamInfo<WatchCase>& row) { return row.param.label; });

// Once a watch has ended, each signal has its action of before again: the default (the process
// dies of it) or, for one ignored at the start, ignored still; and no descriptor of its own is
// left open. So too for a watch that had no descriptor left for its pipe, and so no thread, and
// for one whose pipe took descriptor 0 (standard input closed).
struct EndedWatchCase {
  std::string label;
  int signal_number;
  bool ignored_before = false;
  bool no_descriptors = false;
  bool no_standard_input = false;
};

// The descriptors open below 4096, found without opening one.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (int fd = 0; fd < 4096; ++fd) count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return count;
}

TEST(InterruptWatch, EndsWithEverySignalAsItWasBefore) {
  const std::vector<EndedWatchCase> cases{
      {"SIGINT", SIGINT},
      {"SIGTERM", SIGTERM},
      {"SIGHUP", SIGHUP},
      {"SIGHUP ignored at the start", SIGHUP, true},
      {"SIGTERM, no descriptor for the pipe", SIGTERM, false, true},
      {"SIGTERM, standard input closed", SIGTERM, false, false, true},
  };
  for (const EndedWatchCase& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << c.label;
    if (child == 0) {
      if (c.ignored_before) ::signal(c.signal_number, SIG_IGN);
      if (c.no_descriptors) {
        const rlimit limit{3, 3};
        if (::dup2(STDERR_FILENO, 0) < 0 || ::dup2(STDERR_FILENO, 1) < 0 ||
            ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
          ::_exit(93);
        }
      }
      if (c.no_standard_input) ::close(0);
      const std::size_t before = open_descriptors();
      { harness::InterruptWatch watch([](const harness::Interrupt&) { ::_exit(94); }); }
      if (open_descriptors() != before) ::_exit(95);
      ::kill(::getpid(), c.signal_number);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child) << c.label;
    if (c.ignored_before) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.label << ": status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
          << c.label << ": status " << status;
    }
  }
}
#endif

}  // namespace
}  // namespace zell::runner
