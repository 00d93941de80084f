// Polling for a condition that another process or thread brings about.
#pragma once

#include <chrono>
#include <thread>

namespace zell::unit_test {

// Waits until `ready()` holds, looking every `step`, for at most a minute: a bound for a hung
// program, not a performance check. Returns whether it held.
template <class Ready>
bool wait_until(Ready&& ready, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace zell::unit_test
