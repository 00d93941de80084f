// The signals that ask the process to end (Ctrl-C, a terminal hang-up, a plain `kill`, and on
// POSIX a reader of standard output that went away), only noted while a StopSignals is alive, so
// that the process can finish what it must before it ends. Shared part in stop_signals.cpp; how
// handlers are set, one implementation file per platform (stop_signals_posix.cpp: sigaction,
// without SA_RESTART; stop_signals_win32.cpp: signal).
#pragma once

#include <csignal>
#include <memory>

namespace zell::platform {

class StopSignals {
 public:
  // Notes the signals from now on; clears what was noted before. A signal ignored by whoever
  // started the process (nohup's SIGHUP) stays ignored.
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Puts back the handlers that were there before.
  ~StopSignals();

  // The signal noted, or 0.
  static int caught() noexcept;
  static bool any_caught() noexcept;

 private:
  static void note(int signal) noexcept;
  static inline volatile std::sig_atomic_t caught_ = 0;

  // The handlers that were there before.
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

}  // namespace zell::platform
