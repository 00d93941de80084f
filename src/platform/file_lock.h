// An exclusive lock of a file, taken without waiting and released when the lock is destroyed or
// the process ends (however it ends). One header, one implementation file per platform
// (file_lock_posix.cpp: flock; file_lock_win32.cpp: LockFileEx).
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/expected.h"

namespace zell::platform {

class FileLock {
 public:
  // Why a lock was not taken.
  struct NotTaken {
    bool busy = false;      // another process, or another lock in this one, holds it
    std::error_code error;  // when not busy: why the file cannot be opened or locked
  };

  // Opens the file `file` (created if missing; only read when it may not be written; never
  // through a link on POSIX) and locks it: the lock, or why not. Not inherited by a child.
  static base::Expected<FileLock, NotTaken> take(const std::filesystem::path& file);

  // True while the file this lock holds is still the one at its path: false once it has been
  // removed or replaced (or a directory on its way has).
  bool in_place() const;

  FileLock(FileLock&& other) noexcept
      : handle_(std::exchange(other.handle_, kNone)), file_(std::move(other.file_)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  static constexpr std::intptr_t kNone = -1;
  FileLock(std::intptr_t handle, std::filesystem::path file) noexcept
      : handle_(handle), file_(std::move(file)) {}
  std::intptr_t handle_;
  std::filesystem::path file_;
};

}  // namespace zell::platform
