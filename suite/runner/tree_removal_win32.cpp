#include "runner/tree_removal.h"

namespace zell::runner::detail {

// The standard library's removal, which opens no link's target (a junction or a symbolic link is
// removed as the link). Permissions are not restored here.
Removal remove_tree_once(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::remove_all(root, error);
  if (!error) return {};
  return RemovalError{error, root};
}

}  // namespace zell::runner::detail
