/*
 * Copies a regular file together with its permission bits, using plain reads and writes through
 * one fixed buffer. Descriptor closes both files on every early return, while the success path
 * closes the target explicitly so that a failed close reaches the caller.
 */
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace zell::platform {

namespace {

// Must directly follow the failed call; the result is built before any Descriptor destructor can
// change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now and reports what close reports: a failed close can mean lost data.
  std::error_code close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor does not close the same number again, even after a
    // failure.
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

// A write may accept only part of the data: if 4096 of 65536 bytes go out, the loop continues with
// the remaining 61440.
std::error_code write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::error_code copy_executable(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return last_error();
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // Drops the file type bits: 0100755 becomes 0755.
  const mode_t mode = info.st_mode & 07777;

  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (target.get() < 0) return last_error();
  // An existing file keeps its old permissions through open: set them.
  if (::fchmod(target.get(), mode) != 0) return last_error();

  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    if (auto error = write_all(target.get(), buffer.data(), static_cast<std::size_t>(n))) {
      return error;
    }
  }
  return target.close();
}

}  // namespace zell::platform
