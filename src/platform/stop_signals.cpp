/*
 * Keeps a single note: a later signal overwrites an earlier one, 0 means none.
 */
#include "platform/stop_signals.h"

namespace zell::platform {

int StopSignals::caught() noexcept { return caught_; }

bool StopSignals::any_caught() noexcept { return caught_ != 0; }

void StopSignals::note(int signal) noexcept { caught_ = signal; }

}  // namespace zell::platform
