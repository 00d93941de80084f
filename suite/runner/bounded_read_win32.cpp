/*
 * Classifies what stands at a path on Windows and reads its bytes only when it is a regular file
 * on disk. The path's attributes are checked before opening, and the opened handle is checked
 * again, because the path may change in between. The bytes then come in chunks, with regular_file,
 * next_read and add_read given the limit. System errors come back as a BoundedRead too.
 */
#include "runner/bounded_read.h"
#include "runner/bounded_read_steps.h"

#include <array>
#include <system_error>

#include "platform/win32_start.h"

namespace zell::runner {

namespace win32 = platform::win32;

namespace {

BoundedRead unreadable_file(DWORD error) {
  BoundedRead found;
  found.kind = BoundedRead::Kind::unreadable;
  found.what = win32::error_message(error);
  return found;
}

bool is_missing_file(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What a file of these attributes is, when it is a link or a directory; a regular file or a
// device otherwise (kind `regular`, to be looked at once it is open).
BoundedRead by_attributes(const std::filesystem::path& path, DWORD attributes) {
  BoundedRead found;
  // Tested before the directory bit: a link to a directory carries both and must count as a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    found.kind = BoundedRead::Kind::link;
    std::error_code ec;
    // A target that cannot be read leaves the kind as link, with an empty target.
    found.link_target = std::filesystem::read_symlink(path, ec);
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found.kind = BoundedRead::Kind::directory;
  } else {
    found.kind = BoundedRead::Kind::regular;
  }
  return found;
}

}  // namespace

namespace detail {

BoundedRead look_and_read(const std::filesystem::path& path, std::size_t limit) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return is_missing_file(error) ? BoundedRead{} : unreadable_file(error);
  }
  if (BoundedRead found = by_attributes(path, attributes);
      found.kind != BoundedRead::Kind::regular) {
    return found;
  }
  // FILE_FLAG_OPEN_REPARSE_POINT: a link put there since is opened itself, not followed.
  const win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    return is_missing_file(error) ? BoundedRead{} : unreadable_file(error);
  }
  // Asked before the first read, which could block on a console or pipe.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    BoundedRead found;
    found.kind = BoundedRead::Kind::other;
    found.what = "a device";
    return found;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return unreadable_file(GetLastError());
  if (BoundedRead found = by_attributes(path, info.dwFileAttributes);
      found.kind != BoundedRead::Kind::regular) {
    return found;
  }
  // Widened before the shift, which a 32-bit value could not hold: high 1 and low 5 give
  // 4294967301.
  BoundedRead found = regular_file(
      (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, limit);
  if (found.kind != BoundedRead::Kind::regular) return found;
  std::array<char, 65536> buffer;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer.data(),
                  static_cast<DWORD>(next_read(found, limit, buffer.size())), &n, nullptr)) {
      // A failure midway discards the bytes read so far.
      return unreadable_file(GetLastError());
    }
    if (n == 0) break;
    if (!add_read(found, {buffer.data(), n}, limit)) return found;
  }
  // Counted from the bytes read, since other processes may write to the file meanwhile.
  found.size = found.bytes.size();
  return found;
}

}  // namespace detail

}  // namespace zell::runner
