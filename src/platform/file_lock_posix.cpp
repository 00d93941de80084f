#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zell::platform {
namespace fs = std::filesystem;

base::Expected<FileLock, FileLock::NotTaken> FileLock::take(const fs::path& file) {
  // O_NOFOLLOW: the lock file is never a link to somewhere else. flock locks belong to the open
  // file, so a second lock in the same process conflicts as one in another process does.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
  // A lock file that may only be read (a home made read-only) locks all the same.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return NotTaken{false, std::error_code(errno, std::generic_category())};
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    ::close(fd);
    if (code == EWOULDBLOCK) return NotTaken{true, {}};
    return NotTaken{false, std::error_code(code, std::generic_category())};
  }
  return FileLock(fd, file);
}

bool FileLock::in_place() const {
  struct stat held {};
  struct stat there {};
  if (::fstat(static_cast<int>(handle_), &held) != 0) return false;
  if (::lstat(file_.c_str(), &there) != 0) return false;
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

FileLock::~FileLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

}  // namespace zell::platform
