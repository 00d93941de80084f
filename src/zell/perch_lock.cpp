#include "zell/perch_lock.h"

#include <cerrno>
#include <thread>
#include <utility>

#ifdef _WIN32
#include "platform/win32_api.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "handoff/contract.h"
#include "text/path.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

using Outcome = PerchLock::Outcome;

#ifdef _WIN32

// Opens the lock file `file` and locks it without waiting; `handle` holds it when taken.
Outcome lock_file(const fs::path& file, std::intptr_t& handle, std::error_code& error) {
  // Not inheritable: a child started while the lock is held does not keep it.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // A lock file that may only be read (a home made read-only) locks all the same.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    h = CreateFileW(file.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return Outcome::failed;
  }
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Outcome::busy;
    error = std::error_code(static_cast<int>(code), std::system_category());
    return Outcome::failed;
  }
  handle = reinterpret_cast<std::intptr_t>(h);
  return Outcome::taken;
}

#else

// Opens the lock file `file` and locks it without waiting; `handle` holds it when taken.
Outcome lock_file(const fs::path& file, std::intptr_t& handle, std::error_code& error) {
  // O_NOFOLLOW: the lock file is never a link to somewhere else. flock locks belong to the open
  // file, so a second lock in the same process conflicts as one in another process does.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
  // A lock file that may only be read (a home made read-only) locks all the same.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | kFlags);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return Outcome::failed;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    ::close(fd);
    if (code == EWOULDBLOCK) return Outcome::busy;
    error = std::error_code(code, std::generic_category());
    return Outcome::failed;
  }
  handle = fd;
  return Outcome::taken;
}

#endif

}  // namespace

PerchLock::Outcome PerchLock::take(const fs::path& perch_dir, std::optional<PerchLock>& lock,
                                   std::error_code& error) {
  std::intptr_t handle = -1;
  auto file = perch_dir / fs::path(kPerchLockFile);
  const Outcome outcome = lock_file(file, handle, error);
  if (outcome == Outcome::taken) lock.emplace(PerchLock(handle, std::move(file)));
  return outcome;
}

bool PerchLock::in_place() const {
#ifdef _WIN32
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
  const HANDLE h = CreateFileW(file_.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool looked = GetFileInformationByHandle(h, &there) != 0;
  CloseHandle(h);
  return looked && held.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
         held.nFileIndexHigh == there.nFileIndexHigh && held.nFileIndexLow == there.nFileIndexLow;
#else
  struct stat held {};
  struct stat there {};
  if (::fstat(static_cast<int>(handle_), &held) != 0) return false;
  if (::lstat(file_.c_str(), &there) != 0) return false;
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
#endif
}

PerchLock::PerchLock(PerchLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), file_(std::move(other.file_)) {}

PerchLock::~PerchLock() {
  if (handle_ == -1) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
}

std::string duplicate_message(std::string_view id) {
  return std::string(contract::kDuplicateMarker) + " perch " + std::string(id) +
         " is already polled by a running process";
}

std::optional<int> take_perch_lock(const fs::path& dir, std::string_view command,
                                   std::string_view id, std::optional<PerchLock>& lock,
                                   const Invocation& inv, std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    inv.err << "zell " << command << ": cannot create perch " << text::path_bytes(dir) << ": "
            << ec.message() << '\n';
    return 1;
  }
  const auto give_up = std::chrono::steady_clock::now() + wait;
  auto outcome = PerchLock::take(dir, lock, ec);
  while (outcome == PerchLock::Outcome::busy && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    outcome = PerchLock::take(dir, lock, ec);
  }
  switch (outcome) {
    case PerchLock::Outcome::taken:
      return std::nullopt;
    case PerchLock::Outcome::busy:
      inv.err << duplicate_message(id) << '\n';
      return contract::kDuplicateExitCode;
    case PerchLock::Outcome::failed:
      break;
  }
  inv.err << "zell " << command << ": cannot lock perch " << text::path_bytes(dir) << ": "
          << ec.message() << '\n';
  return 1;
}

}  // namespace zell::tool
