// Reading a file that a program under test left behind, as nothing it made is trusted: a
// symbolic link is never followed, only a regular file is read, a FIFO or a device is never
// opened in a way that waits, and no more than a limit of bytes is read. One header, one
// implementation file per platform (bounded_read_posix.cpp, bounded_read_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zell::runner {

// What was found at a path, and what of it was read.
struct BoundedRead {
  enum class Kind {
    regular,     // a regular file, read whole into `bytes`
    too_large,   // a regular file of more than the limit: `size` bytes (at least the limit + 1)
    missing,     // nothing at the path
    link,        // a symbolic link (Windows: any reparse point), not followed: `link_target`
    directory,   // a directory
    other,       // a FIFO, a socket or a device: `what` names it ("a FIFO")
    unreadable,  // there, but it could not be examined or read: `what` is the system's reason
  };
  Kind kind = Kind::missing;
  std::string bytes;
  std::uintmax_t size = 0;
  std::filesystem::path link_target;  // empty when the link cannot be read
  std::string what;
  std::size_t limit = 0;  // the most that was to be read
};

// Reads the regular file at `path`, at most `limit` bytes of it; anything else is looked at,
// never read. The last component of `path` is not followed when it is a link; the directories
// above it are taken as they are.
BoundedRead read_bounded(const std::filesystem::path& path, std::size_t limit);

}  // namespace zell::runner
