#include "platform/win32_api.h"
#include "runner/owner_mark.h"

namespace zell::runner::detail {

// A handle that shares nothing: while it is open no other process can open the file, and the
// system closes it when the process ends, however it ends. Not inheritable.
long long hold_new_lock(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<long long>(file);
}

long long take_abandoned_lock(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<long long>(file);
}

void drop_lock(const std::filesystem::path& path, long long lock) {
  CloseHandle(reinterpret_cast<HANDLE>(lock));
  DeleteFileW(path.c_str());
}

}  // namespace zell::runner::detail
