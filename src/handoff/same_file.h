#pragma once

#include <filesystem>

namespace zell::handoff {

// True when `a` and `b` name the same file. Paths that are equal as paths (see path_equality.h)
// are the same without a look at the file system; otherwise both are canonicalised by the
// operating system, and any failure there (nothing at the path, no access) gives false.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace zell::handoff
