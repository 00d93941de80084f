/*
 * Opens the path, asks the system for the final name behind the handle and returns that as a path,
 * or nothing when a call fails or an exception is thrown.
 */
#include <windows.h>

#include <string>

#include "handoff/canonical.h"

namespace zell::handoff {

std::optional<std::filesystem::path> os_canonical(const std::filesystem::path& p) noexcept {
  try {
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too; links are followed.
    HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On a short buffer the call returns the needed size including the terminator, on success the
    // length without it, so n at or above the buffer size means one retry.
    if (n >= buffer.size()) {
      buffer.assign(n + 1, L'\0');
      n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    buffer.resize(n);
    return std::filesystem::path(std::move(buffer));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zell::handoff
