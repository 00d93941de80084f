#include "platform/file_lock.h"

#include "platform/win32_api.h"

namespace zell::platform {
namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the lock file `file` for locking: created if missing, only read when it may not be
// written (a home made read-only).
HANDLE open_lock_file(const fs::path& file) {
  // Not inheritable: a child started while the lock is held does not keep it.
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return h;
  return CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::error_code system_error(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category());
}

}  // namespace

base::Expected<FileLock, FileLock::NotTaken> FileLock::take(const fs::path& file) {
  const HANDLE h = open_lock_file(file);
  if (h == INVALID_HANDLE_VALUE) return NotTaken{false, system_error(GetLastError())};
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return NotTaken{true, {}};
    return NotTaken{false, system_error(code)};
  }
  return FileLock(reinterpret_cast<std::intptr_t>(h), file);
}

bool FileLock::in_place() const {
  BY_HANDLE_FILE_INFORMATION held{};
  BY_HANDLE_FILE_INFORMATION there{};
  const auto mine = reinterpret_cast<HANDLE>(handle_);
  // A lock file deleted while it is open stays at its path until it is closed, marked so.
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(mine, FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending) {
    return false;
  }
  if (!GetFileInformationByHandle(mine, &held)) return false;
  // No access asked for, every sharing allowed: looking does not stand in anyone's way.
  const HANDLE h = CreateFileW(file_.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool looked = GetFileInformationByHandle(h, &there) != 0;
  CloseHandle(h);
  return looked && held.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
         held.nFileIndexHigh == there.nFileIndexHigh && held.nFileIndexLow == there.nFileIndexLow;
}

FileLock::~FileLock() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace zell::platform
