#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/capture.h"
#include "platform/interrupt.h"
#include "platform/live_registry.h"
#include "platform/process.h"

extern char** environ;  // NOLINT: the process environment, read only

namespace zell::platform {

namespace {

std::string os_message(int error) { return std::system_category().message(error); }

ProcessError error_of(ProcessErrorKind kind, int error) { return {kind, os_message(error)}; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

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
int make_pipe(Fd& read_end, Fd& write_end) {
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
  read_end = Fd(r);
  write_end = Fd(w);
  if (lift_error != 0) return lift_error;
  if (lift_error_w != 0) return lift_error_w;
  return 0;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// "NAME=value" entries: the inherited environment less the overridden names, then the
// overrides, each name once with its last value.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::pair<std::string, std::string>> merged;
  for (const auto& [name, value] : overrides) {
    bool replaced = false;
    for (auto& entry : merged) {
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) merged.emplace_back(name, value);
  }
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool overridden = false;
    for (const auto& item : merged) overridden = overridden || item.first == name_of(entry);
    if (!overridden) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }

  // Returns 0 or an errno value.
  int prepare(int in, int out, int err) {
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO)) return e;
    // Every signal at its default disposition and none blocked, whatever the caller set (the
    // harness ignores SIGPIPE and handles interrupts). A handled signal is reset by the exec
    // anyway; an ignored one would be inherited.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &none)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return e;
    if (int e = ::posix_spawnattr_setpgroup(&attr_, 0)) return e;
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return ::posix_spawnattr_setflags(&attr_, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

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
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        return;
      }
    }
  }
}

int exit_code_of(int status, bool timed_out) {
  if (timed_out) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Waits on `changed` until `done` holds or `limit` has passed; answers whether `done` holds.
// Waits in steps of at most an hour, so that no time-out, however long, overflows the clock
// arithmetic of a single wait (which would make it expire at once).
template <class Done>
bool wait_up_to(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                std::chrono::milliseconds limit, Done done) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    if (done()) return true;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (elapsed >= limit) return false;
    const std::chrono::milliseconds left = limit - elapsed;
    changed.wait_for(lock, std::min<std::chrono::milliseconds>(left, std::chrono::hours(1)), done);
  }
}

ProcessError interrupted() { return {ProcessErrorKind::kInterrupted, kInterruptedDescription}; }

Expected<ProcessOutput> run_child(const ProcessSpec& spec) {
  if (runs_interrupted()) return interrupted();

  Fd in_read, in_write, out_read, out_write, err_read, err_write, wake_read, wake_write;
  for (auto [read_end, write_end] : {std::pair{&in_read, &in_write}, std::pair{&out_read, &out_write},
                                     std::pair{&err_read, &err_write},
                                     std::pair{&wake_read, &wake_write}}) {
    if (int e = make_pipe(*read_end, *write_end)) {
      return ProcessError{ProcessErrorKind::kStart, "cannot create a pipe: " + os_message(e)};
    }
  }

  SpawnSettings settings;
  if (int e = settings.prepare(in_read.get(), out_write.get(), err_write.get())) {
    return error_of(ProcessErrorKind::kStart, e);
  }

  const std::string program = spec.program.string();
  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> environment = child_environment(spec.env_overrides);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (int e = ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attr(),
                            argv.data(), envp.data())) {
    return ProcessError{ProcessErrorKind::kStart, program + ": " + os_message(e)};
  }
  // Closes the gap on systems where the child sets its group only after posix_spawn returns.
  ::setpgid(pid, pid);

  in_read.reset();
  out_write.reset();
  err_write.reset();
  in_write.reset();

  // Until it is reaped the child's pid names its group and no other process can take it, so
  // killing the group by that number never reaches a stranger.
  const auto reap = [&](int& status) {
    int result;
    do {
      result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
  };
  detail::LiveChild live;
  live.group = pid;
  if (!detail::register_child(live)) {
    detail::stop_child(live);
    int status = 0;
    reap(status);
    return interrupted();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool exited = false;
  int wait_error = 0;
  int readers_done = 0;
  detail::Capture out_capture(spec.capture_limit), err_capture(spec.capture_limit);

  std::thread out_reader, err_reader, waiter;
  const auto reader = [&](int fd, detail::Capture& sink) {
    drain(fd, wake_read.get(), sink);
    std::lock_guard lock(mutex);
    ++readers_done;
    changed.notify_all();
  };
  const auto wait_for_exit = [&] {
    siginfo_t info{};
    int result;
    do {
      // WNOWAIT: the child stays a zombie, its pid (and so its group id) reserved, until the
      // run has killed what is left of its group.
      result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    const int error = result < 0 ? errno : 0;
    std::lock_guard lock(mutex);
    exited = true;
    wait_error = error;
    changed.notify_all();
  };

  const auto wake_readers = [&] {
    const char byte = 1;
    while (::write(wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  };

  // Nothing in the handlers allocates: the message is made once every thread has been joined.
  bool thread_failed = false;
  std::error_code thread_error;
  try {
    out_reader = std::thread(reader, out_read.get(), std::ref(out_capture));
    err_reader = std::thread(reader, err_read.get(), std::ref(err_capture));
    waiter = std::thread(wait_for_exit);
  } catch (const std::system_error& e) {
    thread_failed = true;
    thread_error = e.code();
  } catch (const std::exception&) {
    thread_failed = true;
    thread_error = std::make_error_code(std::errc::not_enough_memory);
  }
  if (thread_failed) {
    detail::stop_child(live);
    wake_readers();
    for (auto* t : {&out_reader, &err_reader, &waiter}) {
      if (t->joinable()) t->join();
    }
    const bool was_interrupted = detail::unregister_child(live);
    int status = 0;
    reap(status);
    if (was_interrupted) return interrupted();
    return ProcessError{ProcessErrorKind::kThread,
                        "cannot create a thread: " + thread_error.message()};
  }

  bool timed_out = false;
  {
    std::unique_lock lock(mutex);
    if (spec.timeout && !wait_up_to(lock, changed, *spec.timeout, [&] { return exited; })) {
      detail::stop_child(live);
      timed_out = true;
    }
    changed.wait(lock, [&] { return exited; });
  }
  waiter.join();

  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, kOutputGrace, [&] { return readers_done == 2; })) {
      lock.unlock();
      wake_readers();
    }
  }
  // The end of the run: nothing the child started in its group outlives it.
  detail::stop_child(live);
  wake_readers();
  out_reader.join();
  err_reader.join();

  const bool was_interrupted = detail::unregister_child(live);
  int status = 0;
  const int reap_error = wait_error != 0 ? wait_error : reap(status);

  if (was_interrupted) return interrupted();
  if (reap_error != 0) return error_of(ProcessErrorKind::kWait, reap_error);
  ProcessOutput output;
  output.exit_code = exit_code_of(status, timed_out);
  output.stdout_bytes = std::move(out_capture.bytes);
  output.stderr_bytes = std::move(err_capture.bytes);
  output.timed_out = timed_out;
  output.stdout_dropped = out_capture.dropped;
  output.stderr_dropped = err_capture.dropped;
  return output;
}

}  // namespace

Expected<ProcessOutput> run(const ProcessSpec& spec) {
  try {
    return run_child(spec);
  } catch (const std::bad_alloc&) {
    // Only the preparations before the child starts allocate without a net of their own.
    return ProcessError{ProcessErrorKind::kStart,
                        "cannot start " + spec.program.string() + ": out of memory"};
  } catch (const std::exception& e) {
    return ProcessError{ProcessErrorKind::kStart,
                        "cannot start " + spec.program.string() + ": " + e.what()};
  }
}

}  // namespace zell::platform
