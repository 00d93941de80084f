// The user's interrupt during a run: Ctrl-C, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break and
// closing the console on Windows.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zell::harness {

// What the harness is told of an interrupt: the exit status the run ends with (128 plus the
// signal's number on POSIX, 130 on Windows) and the interrupt's name ("SIGINT", "Ctrl-C").
struct Interrupt {
  int exit_status = 130;
  std::string name;
};

// How long the process may take to end after the first interrupt before the watch ends it.
inline constexpr std::chrono::seconds kInterruptStopLimit{10};

// While alive, catches the interrupts. On the first it calls `on_interrupt` once, from a thread
// of its own, and returns to waiting; on the second, or when the process is still alive
// kInterruptStopLimit after the first (POSIX: a write to a stream nobody reads may never
// return), it removes every live temporary directory and ends the process at once with the
// first one's status. Without a thread for watching (resource limits) interrupts keep their
// default action.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void(const Interrupt&)> on_interrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct State;
  State* state_;
};

// Makes writing to a closed pipe fail with EPIPE instead of ending the process (POSIX; nothing
// to do on Windows). Children get the default action back when they start.
void ignore_broken_pipe_signal() noexcept;

}  // namespace zell::harness
