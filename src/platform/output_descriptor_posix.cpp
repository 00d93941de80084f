/*
 * Turns one write call into progress, retry or failure, leaving the loop over the remaining bytes
 * to the caller.
 */
#include "platform/output_descriptor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zell::platform {

WriteOutcome write_some(int fd, const char* data, std::size_t size) {
  const ssize_t got = ::write(fd, data, size);
  if (got > 0) return {static_cast<std::size_t>(got), 0, false};
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd p{fd, POLLOUT, 0};
    // A failed poll replaces errno, so the checks below judge poll's error: EINTR still gives
    // again.
    if (::poll(&p, 1, -1) >= 0) return {0, 0, true};
  }
  if (got < 0 && errno == EINTR) return {0, 0, true};
  return {0, got < 0 ? errno : EIO, false};
}

void prepare_output_descriptors() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace zell::platform
