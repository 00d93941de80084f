// The steps of read_bounded that each platform's file makes (bounded_read_posix.cpp,
// bounded_read_win32.cpp) and those they share (bounded_read.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "runner/bounded_read.h"

namespace zell::runner::detail {

// What is at `path`, and its bytes when it is a regular file of at most `limit` (the platform's).
BoundedRead look_and_read(const std::filesystem::path& path, std::size_t limit);

// Adds a piece read to `found`; false, with `found` told as too large and its bytes dropped, once
// it holds more than `limit` (one byte past the limit tells a file that grew since it was
// examined).
bool add_read(BoundedRead& found, std::string_view piece, std::size_t limit);

}  // namespace zell::runner::detail
