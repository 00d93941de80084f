#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/descriptor.h"
#include "platform/environment.h"
#include "runner/interrupt.h"
#include "runner/live_registry.h"
#include "runner/process.h"
#include "runner/process_steps.h"
#include "runner/run_mark.h"

namespace zell::runner {

// The platform's pieces a child is made of.
using platform::current_environment;
using platform::Descriptor;
using platform::merged_environment;

namespace {

std::string os_message(int error) { return std::system_category().message(error); }

ProcessError error_of(ProcessErrorKind kind, int error) { return {kind, os_message(error)}; }

// A descriptor of at least 3, close-on-exec, so that it can never be mistaken for one of the
// child's standard streams and never leaks into a child started on another thread.
int lift_above_standard_streams(int fd) {
  if (fd > 2) return fd;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return lifted;
}

// Returns 0 or an errno value.
int make_pipe(Descriptor& read_end, Descriptor& write_end) {
  int fds[2];
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#else
  if (::pipe(fds) != 0) return errno;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  const int r = lift_above_standard_streams(fds[0]);
  const int lift_error = r < 0 ? errno : 0;
  const int w = lift_above_standard_streams(fds[1]);
  const int lift_error_w = w < 0 ? errno : 0;
  read_end = Descriptor(r);
  write_end = Descriptor(w);
  if (lift_error != 0) return lift_error;
  if (lift_error_w != 0) return lift_error_w;
  return 0;
}

// "NAME=value" entries: the inherited environment less the removed and the overridden names,
// then the overrides, each name once with its last value.
// With the run's mark on top (run_mark.h), which replaces one inherited from a suite that runs
// this one.
std::vector<std::string> child_environment(const ProcessSpec& spec, const std::string& mark) {
  std::vector<std::pair<std::string, std::string>> overrides = spec.env_overrides;
  overrides.emplace_back(detail::kRunMarkVariable, mark);
  std::vector<std::string> entries;
  for (const auto& [name, value] :
       merged_environment(current_environment(), overrides, spec.env_removals)) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// Everything the child needs between fork and exec, made before the fork: after it, in a process
// that has other threads, the child may only make async-signal-safe calls (no allocation).
struct ExecPlan {
  std::string program;
  std::string working_directory;  // empty: the caller's
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;
  int in = -1, out = -1, err = -1;
  int report = -1;  // the writing end of the pipe that carries a failed step and its errno
  pid_t parent = 0;
  int descriptor_limit = 1024;  // where the child stops marking descriptors close-on-exec
};

// What the child reports through the plan's pipe when a step before the program fails.
struct StartFailure {
  enum Step : int { exec, streams, working_directory };
  int step = exec;
  int error = 0;
};

[[noreturn]] void fail_start(const ExecPlan& plan, StartFailure::Step step) {
  const StartFailure failure{step, errno};
  (void)!::write(plan.report, &failure, sizeof failure);
  ::_exit(127);
}

// The child's side of the fork; never returns. Its signals are all blocked on entry (the parent
// blocked them around the fork, so that none of its handlers runs in the child).
[[noreturn]] void exec_child(const ExecPlan& plan) {
  // Every signal at its default disposition and none blocked, whatever the caller set (the
  // harness ignores SIGPIPE and SIGXFSZ and handles interrupts): an ignored one would survive
  // the exec.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  // A session of its own: no controlling terminal, so the tool can neither write to the user's
  // terminal through /dev/tty nor change its modes; and, as session leader, a process group of
  // its own whose id is its pid, which the end of the run kills.
  ::setsid();
#ifdef __linux__
  // Dies with the thread that started it (the run's thread, which waits for it to the end), and
  // so with the suite, however the suite ends. A parent gone before this call would not count.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.parent) ::_exit(127);
#endif
  if (::dup2(plan.in, STDIN_FILENO) < 0 || ::dup2(plan.out, STDOUT_FILENO) < 0 ||
      ::dup2(plan.err, STDERR_FILENO) < 0) {
    fail_start(plan, StartFailure::streams);
  }
  if (!plan.working_directory.empty() && ::chdir(plan.working_directory.c_str()) != 0) {
    fail_start(plan, StartFailure::working_directory);
  }
  // The child gets its three standard streams and nothing else: also no descriptor that this
  // process inherited, or that code beyond the suite's control opened without close-on-exec.
  // Marked close-on-exec rather than closed, so that an exec failure can still be reported.
#if defined(__linux__) && defined(SYS_close_range)
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
  {
    for (int fd = 3; fd < plan.descriptor_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  fail_start(plan, StartFailure::exec);
}

// Reads the failure a step before the program sent, or none once the pipe ends (the exec closed
// it).
std::optional<StartFailure> exec_outcome(int report) {
  StartFailure failure;
  ssize_t n;
  do {
    n = ::read(report, &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof failure)) return std::nullopt;
  return failure;
}

// Reads `fd` to its end into `sink`. When `wake_fd` becomes readable (the child has exited and
// its grace is over), takes what is already in the pipe and stops.
void drain(int fd, int wake_fd, detail::Capture& sink) {
  std::array<char, 65536> buffer;
  std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      // Bounded, so that a descendant that writes without pause cannot keep the run alive.
      for (std::size_t taken = 0; taken < 16 * buffer.size();) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) sink.reached_end = true;
        if (n <= 0) break;
        sink.append(buffer.data(), static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
      }
      return;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        sink.reached_end = true;
        return;
      } else if (errno != EINTR && errno != EAGAIN) {
        return;
      }
    }
  }
}

// Returns 0 or an errno value.
int reap(pid_t pid, int& status) {
  int result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? errno : 0;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

std::optional<AbnormalEnd> abnormal_end_of(int status) {
  if (!WIFSIGNALED(status)) return std::nullopt;
  return AbnormalEnd{AbnormalEnd::Kind::signal, static_cast<std::uint32_t>(WTERMSIG(status))};
}

// A child from its start until it is reaped. Until then its pid names its process group and no
// other process can take it, so killing the group by that number never reaches a stranger.
struct Child {
  pid_t pid = -1;
  // Its standard streams; the ends it uses are closed here once it runs.
  Descriptor in_read, in_write, out_read, out_write, err_read, err_write;
  // Written to once the readers are to stop waiting for the ends of the streams.
  Descriptor wake_read, wake_write;
  detail::LiveChild live;
  // Carried by every process the child starts (run_mark.h).
  std::string mark;
  // What was still running when the run ended.
  std::vector<LeftProcess> left;
};

void wake_readers(const Child& child) {
  const char byte = 1;
  while (::write(child.wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

Expected<void> make_pipes(Child& child) {
  for (auto [read_end, write_end] :
       {std::pair{&child.in_read, &child.in_write}, std::pair{&child.out_read, &child.out_write},
        std::pair{&child.err_read, &child.err_write},
        std::pair{&child.wake_read, &child.wake_write}}) {
    if (int e = make_pipe(*read_end, *write_end)) {
      return ProcessError{ProcessErrorKind::kStart, "cannot create a pipe: " + os_message(e)};
    }
  }
  return {};
}

// Starts the program with its pipes as its standard streams, in a session (and so a process
// group) of its own. Returns once the program runs: its session exists by then, so that killing
// its group reaches it from the first moment.
Expected<void> spawn(const ProcessSpec& spec, Child& child) {
  ExecPlan plan;
  plan.program = spec.program.string();
  plan.working_directory = spec.working_directory.string();
  plan.argv.reserve(spec.args.size() + 2);
  plan.argv.push_back(plan.program.data());
  for (const auto& arg : spec.args) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  child.mark = detail::next_run_mark();
  plan.environment = child_environment(spec, child.mark);
  plan.envp.reserve(plan.environment.size() + 1);
  for (auto& entry : plan.environment) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  plan.in = child.in_read.get();
  plan.out = child.out_write.get();
  plan.err = child.err_write.get();
  plan.parent = ::getpid();
  if (const long most = ::sysconf(_SC_OPEN_MAX); most > 0) {
    plan.descriptor_limit = static_cast<int>(std::min<long>(most, 65536));
  }

  Descriptor report_read, report_write;
  if (int e = make_pipe(report_read, report_write)) {
    return ProcessError{ProcessErrorKind::kStart, "cannot create a pipe: " + os_message(e)};
  }
  plan.report = report_write.get();

  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    return ProcessError{ProcessErrorKind::kStart, plan.program + ": " + os_message(fork_error)};
  }
  report_write.reset();
  if (const auto failure = exec_outcome(report_read.get())) {
    int status = 0;
    reap(pid, status);
    if (failure->step == StartFailure::working_directory) {
      return ProcessError{ProcessErrorKind::kStart,
                          working_directory_error(spec.working_directory,
                                                  os_message(failure->error))};
    }
    return ProcessError{ProcessErrorKind::kStart, plan.program + ": " + os_message(failure->error)};
  }
  child.pid = pid;
  return {};
}

// Starts the child and registers its group with interrupt_runs.
Expected<void> start_child(const ProcessSpec& spec, Child& child) {
  // Before the first pipe of this run exists, so that the guardian (a fork) holds none of it.
  detail::start_guardian();
  if (auto done = make_pipes(child); !done) return done;
  if (auto done = spawn(spec, child); !done) return done;

  child.in_read.reset();
  child.out_write.reset();
  child.err_write.reset();
  child.in_write.reset();

  child.live.group = child.pid;
  if (!detail::register_child(child.live)) {
    detail::stop_child(child.live);
    int status = 0;
    reap(child.pid, status);
    return detail::interrupted_error();
  }
  return {};
}

// Ends a run whose threads could not all be created: the child and its group are stopped, the
// readers that did start are woken and joined, and the child is reaped.
ProcessError abandon(Child& child, detail::StreamReaders& readers, std::error_code thread_error) {
  detail::stop_child(child.live);
  wake_readers(child);
  readers.join();
  const bool was_interrupted = detail::unregister_child(child.live);
  int status = 0;
  reap(child.pid, status);
  if (was_interrupted) return detail::interrupted_error();
  return detail::thread_error(thread_error);
}

// Reads each output stream to its end on a thread of its own, until the readers are woken.
Expected<void> read_both_streams(Child& child, detail::StreamReaders& readers) {
  const int wake = child.wake_read.get();
  const auto read = [wake](int fd, detail::Capture& sink) { drain(fd, wake, sink); };
  if (const auto e = readers.start(read, child.out_read.get(), child.err_read.get())) {
    return abandon(child, readers, e);
  }
  return {};
}

// The thread that waits for the child to exit and leaves it unreaped: the child stays a zombie,
// its pid (and so its group id) reserved, until the run has killed what is left of its group.
class ExitWaiter {
 public:
  ExitWaiter() = default;
  ExitWaiter(const ExitWaiter&) = delete;
  ExitWaiter& operator=(const ExitWaiter&) = delete;
  ~ExitWaiter() {
    if (thread_.joinable()) thread_.join();
  }

  std::error_code start(pid_t pid) {
    return detail::start_thread(thread_, [this, pid] { wait_for_exit(pid); });
  }

  // Answers whether the child has exited within `limit`. Waits in steps of at most an hour, so
  // that no time-out, however long, overflows the clock arithmetic of a single wait (which
  // would make it expire at once).
  bool exited_within(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto exited = [&] { return exited_; };
    std::unique_lock lock(mutex_);
    for (;;) {
      if (exited()) return true;
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (elapsed >= limit) return false;
      const std::chrono::milliseconds left = limit - elapsed;
      changed_.wait_for(lock, std::min<std::chrono::milliseconds>(left, std::chrono::hours(1)),
                        exited);
    }
  }

  // Waits for the child to exit; returns 0 or the errno value of waiting for it.
  int join() {
    thread_.join();
    return error_;
  }

 private:
  void wait_for_exit(pid_t pid) {
    siginfo_t info{};
    int result;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    const int error = result < 0 ? errno : 0;
    std::lock_guard lock(mutex_);
    exited_ = true;
    error_ = error;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool exited_ = false;
  int error_ = 0;
  std::thread thread_;
};

// How waiting for the child ended.
struct Ending {
  bool timed_out = false;
  int wait_error = 0;  // 0 or the errno value of waiting for the child
};

// Waits for the child to exit; when `timeout` expires first, stops its group and waits for that.
Expected<Ending> wait_with_timeout(Child& child, detail::StreamReaders& readers,
                                   const std::optional<std::chrono::milliseconds>& timeout) {
  ExitWaiter waiter;
  if (const auto e = waiter.start(child.pid)) return abandon(child, readers, e);
  Ending ending;
  if (timeout && !waiter.exited_within(*timeout)) {
    detail::stop_child(child.live);
    ending.timed_out = true;
  }
  ending.wait_error = waiter.join();
  return ending;
}

// Gives the readers kOutputGrace to reach the ends of the streams, which a process the child
// started may still hold open; then stops what is left of the child's group and wakes them.
void grace_for_descendants(Child& child, detail::StreamReaders& readers, const Ending& ending) {
  if (!readers.finish_within(kOutputGrace)) {
    // The readers take what is in the pipes (a bounded amount) and tell whether the streams had
    // ended, before the kill below ends them: a stream a descendant still held is cut short.
    wake_readers(child);
    (void)readers.finish_within(std::chrono::seconds(10));
  }
  // The end of the run: nothing the child started in its group outlives it, nor what left the
  // group; both are named to the caller. (After a time-out the group is ended already.)
  if (!ending.timed_out) {
    for (auto& name : detail::group_members(child.pid, child.pid)) {
      child.left.push_back(LeftProcess{std::move(name), false});
    }
  }
  detail::stop_child(child.live);
  wake_readers(child);
  for (auto& name : detail::end_marked_processes(child.mark, child.pid)) {
    child.left.push_back(LeftProcess{std::move(name), true});
  }
}

// Joins the readers, unregisters and reaps the child, and reports how the run ended.
Expected<ProcessOutput> collect(Child& child, detail::StreamReaders& readers,
                                const Ending& ending) {
  readers.join();
  const bool was_interrupted = detail::unregister_child(child.live);
  int status = 0;
  const int reap_error = ending.wait_error != 0 ? ending.wait_error : reap(child.pid, status);

  if (was_interrupted) return detail::interrupted_error();
  if (reap_error != 0) return error_of(ProcessErrorKind::kWait, reap_error);
  ProcessOutput output =
      readers.output(exit_code_of(status), ending.timed_out, abnormal_end_of(status));
  output.left_running = std::move(child.left);
  return output;
}

std::string program_text(const std::filesystem::path& program) { return program.string(); }

}  // namespace

Expected<ProcessOutput> run(const ProcessSpec& spec) {
  return detail::run_reporting_exceptions(spec, detail::run_in_steps<Child>, program_text);
}

}  // namespace zell::runner
