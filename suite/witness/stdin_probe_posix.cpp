/*
 * Waits for standard input with a time limit, then reads one byte to sort the result.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "witness/stdin_probe.h"

namespace zell::witness {

std::string probe_stdin() {
  pollfd fd{.fd = 0, .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&fd, 1, static_cast<int>(kStdinWait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (fd.revents & POLLNVAL) != 0) return "closed";
  if (ready == 0) return "open";
  char byte = 0;
  ssize_t got = 0;
  do {
    // poll also wakes for a hang-up, so only the read tells the end (0) from data.
    got = ::read(0, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EBADF ? "closed" : "other";
  return got == 0 ? "empty" : "data";
}

}  // namespace zell::witness
