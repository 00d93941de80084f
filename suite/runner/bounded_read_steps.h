// The steps of read_bounded that each platform's file makes (bounded_read_posix.cpp,
// bounded_read_win32.cpp) and those they share (bounded_read.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "runner/bounded_read.h"

namespace zell::runner::detail {

// What is at `path`, and its bytes when it is a regular file of at most `limit` (the platform's).
BoundedRead look_and_read(const std::filesystem::path& path, std::size_t limit);

// A regular file of `size` bytes as found before it is read: too large when `size` is past
// `limit`.
BoundedRead regular_file(std::uintmax_t size, std::size_t limit);

// How much to read next into a buffer of `buffer` bytes: never more than one byte past `limit`
// in all.
std::size_t next_read(const BoundedRead& found, std::size_t limit, std::size_t buffer);

// Adds a piece read to `found`; false, with `found` told as too large and its bytes dropped, once
// it holds more than `limit` (one byte past the limit tells a file that grew since it was
// examined).
bool add_read(BoundedRead& found, std::string_view piece, std::size_t limit);

}  // namespace zell::runner::detail
