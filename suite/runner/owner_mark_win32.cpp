#include "platform/win32_api.h"
#include "runner/owner_mark.h"

namespace zell::runner::detail {

// Not on Windows yet: a handle that shares nothing would be the lock, but under the Windows lane's
// emulator parallel suites in one temporary directory removed each other's directories with it,
// so until that is understood no directory there carries an owner (none is removed by a later
// run; the job object ends a killed suite's processes, which is what leaves them in use).
long long hold_new_lock(const std::filesystem::path& /*path*/) { return -1; }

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
