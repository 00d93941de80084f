#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "harness/interrupt_watch.h"
#include "runner/interrupt.h"

namespace zell::harness {

namespace {

// The console calls its handlers on a thread of its own; this is what they reach.
std::mutex watch_mutex;
std::function<void(const Interrupt&)>* current_callback = nullptr;
std::atomic<int> interrupts_seen{0};
std::atomic<bool> watch_ended{false};

const char* event_name(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "console close";
    case CTRL_LOGOFF_EVENT: return "log off";
    default: return "shutdown";
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  if (interrupts_seen.fetch_add(1) > 0) {
    runner::remove_live_temp_dirs();
    std::fputs("\nerror: interrupted again; stopped at once\n", stderr);
    std::fflush(stderr);
    ::ExitProcess(130);
  }
  {
    const std::lock_guard lock(watch_mutex);
    if (current_callback == nullptr) return FALSE;
    (*current_callback)(Interrupt{130, event_name(event)});
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The console ends the process when this handler returns (at the latest after about five
  // seconds): give the run up to four to stop its scenarios and report.
  for (int i = 0; i < 40 && !watch_ended.load(); ++i) ::Sleep(100);
  runner::remove_live_temp_dirs();
  ::ExitProcess(130);
}

}  // namespace

struct InterruptWatch::State {
  std::function<void(const Interrupt&)> on_interrupt;
  bool installed = false;
};

InterruptWatch::InterruptWatch(std::function<void(const Interrupt&)> on_interrupt)
    : state_(new State) {
  state_->on_interrupt = std::move(on_interrupt);
  const std::lock_guard lock(watch_mutex);
  current_callback = &state_->on_interrupt;
  watch_ended = false;
  state_->installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

InterruptWatch::~InterruptWatch() {
  {
    const std::lock_guard lock(watch_mutex);
    current_callback = nullptr;
    watch_ended = true;
  }
  if (state_->installed) ::SetConsoleCtrlHandler(on_console_event, FALSE);
  delete state_;
}

void ignore_broken_pipe_signal() noexcept {}

}  // namespace zell::harness
