#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>

namespace zell::platform {
namespace fs = std::filesystem;

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::error_code(errno, std::generic_category());
  // A file system without RENAME_NOREPLACE: a hard link is made only where nothing is.
  if (::link(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  if (::unlink(from.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

void rename_retrying(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
}

bool open_file_blocks_directory_rename() noexcept { return false; }

bool is_held_open_elsewhere(const std::error_code& /*error*/) noexcept { return false; }

std::FILE* open_for_writing(const fs::path& path) { return std::fopen(path.c_str(), "wbe"); }

}  // namespace zell::platform
