/*
 * Repeats the single-pass removal while memory or descriptors run short, and hands any other
 * outcome straight back.
 */
#include "runner/tree_removal.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace zell::runner::detail {

Removal remove_tree(const std::filesystem::path& root, bool& shortage) noexcept {
  constexpr int kAttempts = 20;
  shortage = false;
  for (int attempt = 1;; ++attempt) {
    try {
      auto removal = remove_tree_once(root);
      if (removal || (removal.error().error != std::errc::not_enough_memory &&
                      removal.error().error != std::errc::too_many_files_open &&
                      removal.error().error != std::errc::too_many_files_open_in_system)) {
        return removal;
      }
    } catch (...) {  // std::bad_alloc from the path's own copies
    }
    // Leaves before the pause, so 20 failed attempts sleep 19 times 50 ms, 950 ms in all.
    if (attempt == kAttempts) break;
    try {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (...) {
      break;
    }
  }
  shortage = true;
  // This equals the answer for a finished removal; only `shortage` tells the two apart.
  return {};
}

}  // namespace zell::runner::detail
