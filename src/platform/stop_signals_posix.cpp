/*
 * Points four signals at note and keeps the action each had, which the destructor puts back.
 */
#include "platform/stop_signals.h"

#include <signal.h>

#include <array>

namespace zell::platform {
namespace {

constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

struct StopSignals::Previous {
  std::array<struct sigaction, kSignals.size()> actions{};
};

StopSignals::StopSignals() : previous_(std::make_unique<Previous>()) {
  // Cleared before the first handler is set, so that a signal arriving during the loop stays
  // noted.
  caught_ = 0;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    auto& previous = previous_->actions[i];
    // No SA_RESTART: a wait or a blocked write returns to look at the note.
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i], &action, &previous);
    // The old action is known only once the new one is in place.
    if (previous.sa_handler == SIG_IGN) ::sigaction(kSignals[i], &previous, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &previous_->actions[i], nullptr);
  }
}

}  // namespace zell::platform
