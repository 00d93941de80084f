#include "runner/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/descriptor.h"

namespace zell::runner {

using platform::Descriptor;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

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

std::error_code write_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return last_error();
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  const mode_t mode = info.st_mode & 07777;

  // A copy onto the source itself (under any name) is refused before anything is written.
  struct stat existing {};
  if (::stat(to.c_str(), &existing) == 0 && existing.st_dev == info.st_dev &&
      existing.st_ino == info.st_ino) {
    return std::make_error_code(std::errc::invalid_argument);
  }

  // The copy is written beside the target under a name of its own and renamed into place once
  // complete, so a failed copy leaves the target as it was and nothing half-written.
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = to;
    temp += ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || attempt == 99)) return last_error();
  }
  Descriptor target(fd);
  auto fail = [&](std::error_code error) {
    target.reset();
    ::unlink(temp.c_str());
    return error;
  };
  // The mode given to open is filtered by the umask: set it as the source has it.
  if (::fchmod(target.get(), mode) != 0) return fail(last_error());

  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) break;
    if (auto error = write_all(target.get(), buffer.data(), static_cast<std::size_t>(n))) {
      return fail(error);
    }
  }
  if (auto closed = target.close(); !closed) return fail(closed.error());
  if (::rename(temp.c_str(), to.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace

base::Expected<void, std::error_code> copy_executable(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  if (const std::error_code error = write_copy(from, to)) return error;
  return {};
}

}  // namespace zell::runner
