/*
 * Opens a path for shared reading and keeps the HANDLE as an integer in handle_, which the other
 * methods cast back for each call.
 */
#include "platform/readable_file.h"

#include "platform/win32_api.h"

namespace zell::platform {

ReadableFile::ReadableFile(const std::filesystem::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Assigned only on success, so INVALID_HANDLE_VALUE never reaches handle_.
  if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(h);
}

ReadableFile::~ReadableFile() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<ReadableFile::Facts> ReadableFile::facts() const {
  Facts facts;
  facts.regular = GetFileType(reinterpret_cast<HANDLE>(handle_)) == FILE_TYPE_DISK;
  return facts;
}

std::optional<std::size_t> ReadableFile::read_some(char* data, std::size_t size) const {
  DWORD got = 0;
  // At the end of a disk file ReadFile succeeds with got at 0, so the caller sees 0 there and
  // nullopt only for a failure.
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &got, nullptr)) {
    return std::nullopt;
  }
  return got;
}

}  // namespace zell::platform
