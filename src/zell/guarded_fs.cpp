#include "zell/guarded_fs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "platform/win32_start.h"
#else
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#endif

#include "platform/exec.h"
#include "text/path.h"
#include "zell/names.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

using File = platform::win32::Handle;

File open_for_reading(const fs::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all.
  return File(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Why the opened `file` is not read at all, or none.
std::optional<ReadFailure> refusal(const File& file, std::size_t /*limit*/) {
  if (!file) return ReadFailure::unreadable;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return ReadFailure::not_regular;
  return std::nullopt;
}

// Reads up to `size` bytes: the count read, 0 at the end, or none on a read error.
std::optional<std::size_t> read_some(const File& file, char* data, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(file.get(), data, static_cast<DWORD>(size), &got, nullptr)) return std::nullopt;
  return got;
}

#else

using File = platform::Descriptor;

File open_for_reading(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It does not change
  // how a regular file is read.
  return File(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// Why the opened `file` is not read at all, or none.
std::optional<ReadFailure> refusal(const File& file, std::size_t limit) {
  if (!file) return ReadFailure::unreadable;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return ReadFailure::unreadable;
  if (!S_ISREG(info.st_mode)) return ReadFailure::not_regular;
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit) {
    return ReadFailure::too_large;
  }
  return std::nullopt;
}

// Reads up to `size` bytes: the count read, 0 at the end, or none on a read error.
std::optional<std::size_t> read_some(const File& file, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(file.get(), data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

#endif

// The rest of `file`, when it holds at most `limit` bytes; else none and `failure` says why.
std::optional<std::string> read_up_to(const File& file, std::size_t limit,
                                      std::optional<ReadFailure>& failure) {
  std::string text;
  std::array<char, 65536> buffer;
  for (;;) {
    const std::size_t room = limit + 1 - text.size();
    const auto got = read_some(file, buffer.data(), std::min(room, buffer.size()));
    if (!got) {
      failure = ReadFailure::unreadable;
      return std::nullopt;
    }
    if (*got == 0) return text;
    text.append(buffer.data(), *got);
    // A file that grows while it is read is caught here.
    if (text.size() > limit) {
      failure = ReadFailure::too_large;
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path, std::size_t limit, ReadFailure* why) {
  const File file = open_for_reading(path);
  auto failure = refusal(file, limit);
  auto text = failure ? std::nullopt : read_up_to(file, limit, failure);
  if (failure && why != nullptr) *why = *failure;
  return text;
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

namespace {

// The system's reason for the last failed call.
std::string last_error() { return std::error_code(errno, std::generic_category()).message(); }

// Writes `contents` as the whole of the new file `path`. Returns why it could not, or none.
std::optional<std::string> write_new_file(const fs::path& path, std::string_view contents) {
  errno = 0;
#ifdef _WIN32
  std::FILE* out = ::_wfopen(path.c_str(), L"wb");
#else
  std::FILE* out = std::fopen(path.c_str(), "wbe");
#endif
  if (out == nullptr) return last_error();
  const bool written = std::fwrite(contents.data(), 1, contents.size(), out) == contents.size() &&
                       std::fflush(out) == 0;
  const std::string why = written ? std::string() : last_error();
  const bool closed = std::fclose(out) == 0;
  if (!written) return why;
  if (!closed) return last_error();
  return std::nullopt;
}

// A temporary file of `path` is named "{name}.tmp-{pid of its writer}".
constexpr std::string_view kTemporaryInfix = ".tmp-";

std::string temporary_prefix(const fs::path& path) {
  return text::path_bytes(path.filename()) + std::string(kTemporaryInfix);
}

// Removes the temporary files of `path` that writers left when they died mid-write (a kill, a
// crash, a power cut): those whose pid names no living process. The writer of a file is the only
// one who looks, so a file of a writer still at work is never taken.
void remove_dead_writers_files(const fs::path& path) {
  const auto prefix = temporary_prefix(path);
  std::error_code ec;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = text::path_bytes(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const auto digits = std::string_view(name).substr(prefix.size());
    if (digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (!platform::is_process_alive(std::stoull(std::string(digits)))) dead.push_back(it->path());
  }
  for (const auto& p : dead) fs::remove(p, ec);
}

}  // namespace

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING, MoveFileEx fails when `to` exists.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
    return std::make_error_code(std::errc::file_exists);
  }
  return std::error_code(static_cast<int>(code), std::system_category());
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::error_code(errno, std::generic_category());
  // A file system without RENAME_NOREPLACE: a hard link is made only where nothing is.
  if (::link(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  if (::unlink(from.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
#endif
}

std::optional<std::string> write_file_atomically(const fs::path& path, std::string_view contents) {
  remove_dead_writers_files(path);
  fs::path tmp = path;
  tmp += std::string(kTemporaryInfix) + std::to_string(platform::current_process_id());
  const auto cannot_write = [&](const std::string& why) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return "cannot write " + text::path_bytes(path) + ": " + why;
  };
  if (auto why = write_new_file(tmp, contents)) return cannot_write(*why);
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return cannot_write(ec.message());
  return std::nullopt;
}

std::optional<std::string> refuse_links(const fs::path& base, const fs::path& perch_dir) {
  const auto link = first_link_below(base, perch_dir / kInboxDir);
  if (!link) return std::nullopt;
  return text::path_bytes(*link) +
         " is a symbolic link; the tool never writes or deletes through a link in its home: "
         "replace it with a directory";
}

}  // namespace zell::tool
