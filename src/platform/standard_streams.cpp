#include "platform/standard_streams.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace zell::platform {

base::Expected<void, std::string> open_null_on_closed_standard_streams(NullAccess access) {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor, so `fd` itself, as those below it are open by now.
    const int null = ::open("/dev/null", access == NullAccess::read_only ? O_RDONLY : O_RDWR);
    if (null < 0) return std::string(std::strerror(errno));
    if (null != fd) {
      const bool moved = ::dup2(null, fd) == fd;
      const int error = errno;
      ::close(null);
      if (!moved) return std::string(std::strerror(error));
    }
  }
#else
  (void)access;
#endif
  return {};
}

}  // namespace zell::platform
