/*
 * Opens the path first and examines the descriptor afterwards, so the type and size checked belong
 * to the very file that is read, even if the path is replaced meanwhile. When the open fails,
 * lstat on the path finds out what is there. A regular file is then read in pieces until its end
 * or until add_read refuses a piece.
 */
#include "runner/bounded_read.h"
#include "runner/bounded_read_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace zell::runner {

namespace {

std::string reason_of(int error) { return std::system_category().message(error); }

BoundedRead unreadable_file(int error) {
  BoundedRead found;
  found.kind = BoundedRead::Kind::unreadable;
  found.what = reason_of(error);
  return found;
}

// What a file of this mode is, when it is no regular file.
BoundedRead not_regular(const std::filesystem::path& path, mode_t mode) {
  BoundedRead found;
  found.kind = BoundedRead::Kind::other;
  if (S_ISLNK(mode)) {
    found.kind = BoundedRead::Kind::link;
    // With the error_code overload, a link that cannot be read leaves the target empty instead of
    // throwing.
    std::error_code ec;
    found.link_target = std::filesystem::read_symlink(path, ec);
  } else if (S_ISDIR(mode)) {
    found.kind = BoundedRead::Kind::directory;
  } else if (S_ISFIFO(mode)) {
    found.what = "a FIFO";
  } else if (S_ISSOCK(mode)) {
    found.what = "a socket";
  } else if (S_ISCHR(mode)) {
    found.what = "a character device";
  } else if (S_ISBLK(mode)) {
    found.what = "a block device";
  } else {
    found.what = "a file of an unknown kind";
  }
  return found;
}

class ReadCloser {
 public:
  explicit ReadCloser(int fd) : fd_(fd) {}
  ReadCloser(const ReadCloser&) = delete;
  ReadCloser& operator=(const ReadCloser&) = delete;
  ~ReadCloser() { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

namespace detail {

BoundedRead look_and_read(const std::filesystem::path& path, std::size_t limit) {
  // O_NOFOLLOW: a link is refused, not followed; O_NONBLOCK: a FIFO opens without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because lstat may overwrite errno.
    const int error = errno;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      // ENOTDIR means that something above the last component is no directory; a default
      // BoundedRead already says missing.
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return unreadable_file(errno);
    }
    // A symbolic link arrives here because O_NOFOLLOW makes the open fail. For a regular file, the
    // open's own error is the reason reported.
    if (!S_ISREG(info.st_mode)) return not_regular(path, info.st_mode);
    return unreadable_file(error);
  }
  const ReadCloser closer(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unreadable_file(errno);
  // A directory or a FIFO can open successfully with these flags, so it is turned away here before
  // any read.
  if (!S_ISREG(info.st_mode)) return not_regular(path, info.st_mode);

  BoundedRead found = regular_file(static_cast<std::uintmax_t>(info.st_size), limit);
  if (found.kind != BoundedRead::Kind::regular) return found;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), next_read(found, limit, buffer.size()));
    // A signal that interrupts the read before any byte arrives is no failure; the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable_file(errno);
    if (n == 0) break;
    if (!add_read(found, {buffer.data(), static_cast<std::size_t>(n)}, limit)) return found;
  }
  // The file may have changed size within the limit since fstat, so the count of bytes read
  // replaces the earlier size.
  found.size = found.bytes.size();
  return found;
}

}  // namespace detail

}  // namespace zell::runner
