#pragma once

#include <filesystem>
#include <optional>

namespace zell::handoff {

// The operating system's canonical path of an existing file or directory, following links; on
// Windows the final path in verbatim `\\?\` form. Absent on any failure.
std::optional<std::filesystem::path> os_canonical(const std::filesystem::path& p) noexcept;

}  // namespace zell::handoff
