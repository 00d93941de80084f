// A file opened for reading in bounded pieces, which never waits on what it opens: a FIFO or a
// device is opened and looked at, never read. One header, one implementation file per platform
// (readable_file_posix.cpp, readable_file_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zell::platform {

class ReadableFile {
 public:
  // What the system tells of an open file before it is read.
  struct Facts {
    bool regular = false;                // a regular file (Windows: a disk file)
    std::optional<std::uintmax_t> size;  // its size, when the system tells it (POSIX)
  };

  // Opens `path` (a link to a file is followed); holds nothing when it cannot be opened. POSIX:
  // never waits for a FIFO's writer. Windows: a directory cannot be opened.
  explicit ReadableFile(const std::filesystem::path& path);
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  explicit operator bool() const noexcept { return handle_ != kNone; }

  // What the open file is, or none when the system cannot tell.
  std::optional<Facts> facts() const;

  // Reads up to `size` bytes: the count read, 0 at the end, or none on a read error.
  std::optional<std::size_t> read_some(char* data, std::size_t size) const;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

}  // namespace zell::platform
