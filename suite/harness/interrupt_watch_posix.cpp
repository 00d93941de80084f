#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "harness/interrupt_watch.h"
#include "runner/interrupt.h"

namespace zell::test {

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

  // Reads signal numbers until a zero byte (the watch ends) or the end of the pipe.
  void watch() {
    int first = 0;
    for (;;) {
      unsigned char byte = 0;
      const auto n = ::read(pipe_fds[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;
      if (first == 0) {
        first = byte;
        on_interrupt(Interrupt{128 + first, signal_name(first)});
        continue;
      }
      runner::remove_live_temp_dirs();
      const char text[] = "\nerror: interrupted again; stopped at once\n";
      (void)!::write(STDERR_FILENO, text, sizeof text - 1);
      ::_exit(128 + first);
    }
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
  for (const int fd : state_->pipe_fds) {
    if (fd >= 0) ::close(fd);
  }
  delete state_;
}

void ignore_broken_pipe_signal() noexcept { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace zell::test
