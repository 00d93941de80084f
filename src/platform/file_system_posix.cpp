/*
 * Wraps POSIX renames, the link check and opening for writing, handing failures of the renames and
 * the open back as error codes. rename_no_replace tries a single kernel call first and turns to
 * the hard link version only for two particular errors.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>

namespace zell::platform {
namespace fs = std::filesystem;

bool is_link(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow the link; a path that is missing or cannot be examined counts
  // as no link.
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

base::Expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL can mean that the file system lacks the flag, ENOSYS that the kernel lacks the call;
  // other errors, such as EEXIST, are final.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  return rename_no_replace_by_link(from, to);
}

base::Expected<void, std::error_code> rename_no_replace_by_link(const fs::path& from,
                                                                const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  // The old name goes only after the new one exists, so the file is never without a name.
  if (::unlink(from.c_str()) != 0) return last_error();
  return {};
}

base::Expected<void, std::error_code> rename_retrying(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return ec;
  return {};
}

bool open_file_blocks_directory_rename() noexcept { return false; }

bool is_held_open_elsewhere(const std::error_code& /*error*/) noexcept { return false; }

base::Expected<std::FILE*, std::error_code> open_for_writing(const fs::path& path) {
  errno = 0;
  // The "e" sets O_CLOEXEC, which closes the file on exec.
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file != nullptr) return file;
  return last_error();
}

}  // namespace zell::platform
