#include "platform/file_system.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/win32_api.h"

namespace zell::platform {
namespace fs = std::filesystem;

bool is_link(const fs::path& path) {
  // Symbolic links and junctions (mount points) are reparse points with those tags; other
  // reparse points (cloud placeholders, deduplicated files) hold their data in place.
  WIN32_FIND_DATAW data;
  const HANDLE found = FindFirstFileW(path.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) return false;
  FindClose(found);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

base::Expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING, MoveFileEx fails when `to` exists.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
    return std::make_error_code(std::errc::file_exists);
  }
  return std::error_code(static_cast<int>(code), std::system_category());
}

base::Expected<void, std::error_code> rename_retrying(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  for (int attempt = 0; ec && attempt < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    fs::rename(from, to, ec);
  }
  if (ec) return ec;
  return {};
}

bool open_file_blocks_directory_rename() noexcept { return true; }

bool is_held_open_elsewhere(const std::error_code& error) noexcept {
  // A file its writer still has open (without FILE_SHARE_DELETE) cannot be renamed yet.
  return error == std::error_code(ERROR_SHARING_VIOLATION, std::system_category());
}

base::Expected<std::FILE*, std::error_code> open_for_writing(const fs::path& path) {
  errno = 0;
  std::FILE* file = ::_wfopen(path.c_str(), L"wb");
  if (file != nullptr) return file;
  return std::error_code(errno, std::generic_category());
}

}  // namespace zell::platform
