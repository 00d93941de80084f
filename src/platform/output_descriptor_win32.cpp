/*
 * Makes one C runtime write per call and reports progress or an error, never a retry.
 */
#include "platform/output_descriptor.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace zell::platform {

WriteOutcome write_some(int fd, const char* data, std::size_t size) {
  // _write returns an int, so a count above INT_MAX could not be reported.
  const int got = ::_write(fd, data, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
  if (got > 0) return {static_cast<std::size_t>(got), 0, false};
  return {0, got < 0 ? errno : EIO, false};
}

void prepare_output_descriptors() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace zell::platform
