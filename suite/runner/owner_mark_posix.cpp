#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runner/owner_mark.h"

namespace zell::runner::detail {

long long hold_new_lock(const std::filesystem::path& path) {
  // Locked under a name of its own first and then renamed into place: a lock file another
  // process can see is always held.
  std::filesystem::path temporary = path;
  temporary += ".new";
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

long long take_abandoned_lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void drop_lock(const std::filesystem::path& path, long long lock) {
  ::unlink(path.c_str());
  ::close(static_cast<int>(lock));
}

}  // namespace zell::runner::detail
