/*
 * Closes an owned descriptor, either ignoring the result or reporting it.
 */
#include "platform/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace zell::platform {

void Descriptor::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

base::Expected<void, std::error_code> Descriptor::close() noexcept {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // Emptied first, so that after a failed close the destructor does not close the number again.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) == 0) return {};
  return std::error_code(errno, std::generic_category());
}

}  // namespace zell::platform
