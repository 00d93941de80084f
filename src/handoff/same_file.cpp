#include "handoff/same_file.h"

#include "handoff/canonical.h"
#include "handoff/path_equality.h"

namespace zell::handoff {

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  if (paths_equal(a, b)) return true;
  // Both are canonicalised even when the first fails.
  const auto ca = os_canonical(a);
  const auto cb = os_canonical(b);
  return ca && cb && paths_equal(*ca, *cb);
}

}  // namespace zell::handoff
