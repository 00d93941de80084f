#include "runner/tree_removal.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace zell::runner::detail {

std::optional<RemovalError> remove_tree(const std::filesystem::path& root,
                                        bool& shortage) noexcept {
  constexpr int kAttempts = 20;
  shortage = false;
  for (int attempt = 1;; ++attempt) {
    try {
      auto left = remove_tree_once(root);
      if (!left || (left->error != std::errc::not_enough_memory &&
                    left->error != std::errc::too_many_files_open &&
                    left->error != std::errc::too_many_files_open_in_system)) {
        return left;
      }
    } catch (...) {  // std::bad_alloc from the path's own copies
    }
    if (attempt == kAttempts) break;
    try {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (...) {
      break;
    }
  }
  shortage = true;
  return std::nullopt;
}

}  // namespace zell::runner::detail
