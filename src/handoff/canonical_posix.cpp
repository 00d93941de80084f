/*
 * Resolves the path with realpath, which allocates the result because its buffer argument is null;
 * the unique_ptr frees it, and a failure or exception becomes nullopt.
 */
#include <cstdlib>
#include <memory>

#include "handoff/canonical.h"

namespace zell::handoff {

std::optional<std::filesystem::path> os_canonical(const std::filesystem::path& p) noexcept {
  try {
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(p.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zell::handoff
