/*
 * Points three signals at note through std::signal and keeps the handlers it replaced for the
 * destructor.
 */
#include "platform/stop_signals.h"

#include <array>

namespace zell::platform {
namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGBREAK};

}  // namespace

struct StopSignals::Previous {
  std::array<void (*)(int), kSignals.size()> handlers{};
};

StopSignals::StopSignals() : previous_(std::make_unique<Previous>()) {
  caught_ = 0;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    auto& previous = previous_->handlers[i];
    previous = std::signal(kSignals[i], note);
    // signal returns the handler it replaced, so SIG_IGN can be seen, and put back, only after
    // note was set.
    if (previous == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    std::signal(kSignals[i], previous_->handlers[i]);
  }
}

}  // namespace zell::platform
