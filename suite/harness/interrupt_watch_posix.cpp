#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "harness/interrupt_watch.h"
#include "runner/interrupt.h"

namespace zell::harness {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The writing end of the watcher's pipe: the one thing a signal handler may touch.
volatile sig_atomic_t wake_fd = -1;

extern "C" void on_signal(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  if (wake_fd >= 0) (void)!::write(wake_fd, &byte, 1);
  errno = saved;
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace

struct InterruptWatch::State {
  std::function<void(const Interrupt&)> on_interrupt;
  int pipe_fds[2] = {-1, -1};
  struct sigaction previous[3] = {};
  std::thread watcher;
  std::thread interrupter;  // runs on_interrupt, so that the watcher goes on watching

  // Reads signal numbers until a zero byte (the watch ends) or the end of the pipe. After the
  // first, it waits at most until the stop limit.
  void watch() {
    using Clock = std::chrono::steady_clock;
    int first = 0;
    Clock::time_point limit;
    for (;;) {
      int timeout = -1;
      if (first != 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      pollfd wait{pipe_fds[0], POLLIN, 0};
      const int ready = ::poll(&wait, 1, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        stop_at_once(first, std::string("interrupted by ") + signal_name(first) +
                                "; the run did not end within " +
                                std::to_string(kInterruptStopLimit.count()) + " s; stopped at once");
      }
      unsigned char byte = 0;
      const auto n = ::read(pipe_fds[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;
      if (first == 0) {
        first = byte;
        limit = Clock::now() + kInterruptStopLimit;
        interrupt(Interrupt{128 + first, signal_name(first)});
        continue;
      }
      stop_at_once(first, "interrupted again; stopped at once");
    }
  }

  // Calls on_interrupt on a thread of its own (on this one when there is none): it may wait for
  // locks of the run, and the next signal must still be seen.
  void interrupt(const Interrupt& what) {
    try {
      interrupter = std::thread([this, what] { on_interrupt(what); });
    } catch (const std::system_error&) {
      on_interrupt(what);
    }
  }

  // Runs on the watcher, the thread that started the interrupter.
  [[noreturn]] void stop_at_once(int first, const std::string& why) {
    // The process ends here whatever the interrupter is doing: it is let go, not waited for (a
    // thread runtime that checks may otherwise take it for one forgotten).
    if (interrupter.joinable()) interrupter.detach();
    runner::remove_live_temp_dirs();
    const std::string text = "\nerror: " + why + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(128 + first);
  }
};

InterruptWatch::InterruptWatch(std::function<void(const Interrupt&)> on_interrupt)
    : state_(new State) {
  state_->on_interrupt = std::move(on_interrupt);
  // Close-on-exec from the start: a scenario on another thread may be starting a child.
#ifdef __linux__
  if (::pipe2(state_->pipe_fds, O_CLOEXEC) != 0) return;
#else
  if (::pipe(state_->pipe_fds) != 0) return;
  for (const int fd : state_->pipe_fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  try {
    state_->watcher = std::thread([s = state_] { s->watch(); });
  } catch (const std::system_error&) {
    return;  // no thread to watch with: interrupts keep their default action
  }
  wake_fd = state_->pipe_fds[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    // A signal ignored when the suite starts (SIGHUP under nohup, SIGINT for a background job of
    // a script) stays ignored, as a careful program does.
    ::sigaction(kSignals[i], nullptr, &state_->previous[i]);
    if (state_->previous[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

InterruptWatch::~InterruptWatch() {
  if (state_->watcher.joinable()) {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &state_->previous[i], nullptr);
    wake_fd = -1;
    const unsigned char stop = 0;
    (void)!::write(state_->pipe_fds[1], &stop, 1);
    state_->watcher.join();
  }
  if (state_->interrupter.joinable()) state_->interrupter.join();
  for (const int fd : state_->pipe_fds) {
    if (fd >= 0) ::close(fd);
  }
  delete state_;
}

void ignore_broken_pipe_signal() noexcept { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace zell::harness
