#include "zell/guarded_fs.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

void set(ReadFailure* why, ReadFailure what) {
  if (why != nullptr) *why = what;
}

#ifdef _WIN32

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

#else

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

#endif

}  // namespace

std::optional<std::string> read_file(const fs::path& path, std::size_t limit, ReadFailure* why) {
  std::string text;
  std::array<char, 65536> buffer;
#ifdef _WIN32
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all.
  Handle file{CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    set(why, ReadFailure::unreadable);
    return std::nullopt;
  }
  if (GetFileType(file.h) != FILE_TYPE_DISK) {
    set(why, ReadFailure::not_regular);
    return std::nullopt;
  }
  for (;;) {
    DWORD got = 0;
    const std::size_t room = limit + 1 - text.size();
    const DWORD want = static_cast<DWORD>(room < buffer.size() ? room : buffer.size());
    if (!ReadFile(file.h, buffer.data(), want, &got, nullptr)) {
      set(why, ReadFailure::unreadable);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer.data(), got);
    if (text.size() > limit) {
      set(why, ReadFailure::too_large);
      return std::nullopt;
    }
  }
#else
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It does not change
  // how a regular file is read.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    set(why, ReadFailure::unreadable);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    set(why, ReadFailure::unreadable);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    set(why, ReadFailure::not_regular);
    return std::nullopt;
  }
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit) {
    set(why, ReadFailure::too_large);
    return std::nullopt;
  }
  for (;;) {
    const std::size_t room = limit + 1 - text.size();
    const ssize_t got = ::read(file.fd, buffer.data(), room < buffer.size() ? room : buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      set(why, ReadFailure::unreadable);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    // A file that grows while it is read is caught here.
    if (text.size() > limit) {
      set(why, ReadFailure::too_large);
      return std::nullopt;
    }
  }
#endif
  return text;
}

bool json_depth_within(std::string_view text, std::size_t max_depth) noexcept {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace {

// The JSON reader takes a NUL byte for the end of the text, so "{}\0garbage" would read as "{}".
// No JSON text holds a NUL byte (inside a string it must be escaped), so one means malformed.
template <class Json>
Json parse_bounded(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || !json_depth_within(text, kJsonDepthLimit)) {
    return Json(Json::value_t::discarded);
  }
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

nlohmann::json parse_json(std::string_view text) { return parse_bounded<nlohmann::json>(text); }

nlohmann::ordered_json parse_ordered_json(std::string_view text) {
  return parse_bounded<nlohmann::ordered_json>(text);
}

bool is_link(const fs::path& path) {
#ifdef _WIN32
  // Symbolic links and junctions (mount points) are reparse points with those tags; other
  // reparse points (cloud placeholders, deduplicated files) hold their data in place.
  WIN32_FIND_DATAW data;
  const HANDLE found = FindFirstFileW(path.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) return false;
  FindClose(found);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
#else
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
#endif
}

std::optional<fs::path> first_link_below(const fs::path& base, const fs::path& target) {
  const fs::path relative = target.lexically_relative(base);
  fs::path at = base;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    at /= part;
    std::error_code ec;
    if (fs::symlink_status(at, ec).type() == fs::file_type::not_found) return std::nullopt;
    if (is_link(at)) return at;
  }
  return std::nullopt;
}

PerchLock::Outcome PerchLock::take(const fs::path& perch_dir, std::optional<PerchLock>& lock,
                                   std::error_code& error) {
  const fs::path file = perch_dir / fs::path(std::u8string(kPerchLockFile.begin(),
                                                           kPerchLockFile.end()));
#ifdef _WIN32
  // Not inheritable: a child started while the lock is held does not keep it.
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  lock.emplace(PerchLock(reinterpret_cast<std::intptr_t>(h)));
#else
  // O_NOFOLLOW: the lock file is never a link to somewhere else. flock locks belong to the open
  // file, so a second lock in the same process conflicts as one in another process does.
  const int fd =
      ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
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
  lock.emplace(PerchLock(fd));
#endif
  return Outcome::taken;
}

PerchLock::PerchLock(PerchLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PerchLock::~PerchLock() {
  if (handle_ == -1) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
}

}  // namespace zell::tool
