#include "platform/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zell::platform {

ReadableFile::ReadableFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It does not change
  // how a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) handle_ = fd;
}

ReadableFile::~ReadableFile() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

std::optional<ReadableFile::Facts> ReadableFile::facts() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return std::nullopt;
  Facts facts;
  facts.regular = S_ISREG(info.st_mode);
  if (info.st_size > 0) facts.size = static_cast<std::uintmax_t>(info.st_size);
  return facts;
}

std::optional<std::size_t> ReadableFile::read_some(char* data, std::size_t size) const {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace zell::platform
