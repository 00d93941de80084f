// File access of the tool that stays bounded and inside its home whatever it finds there: reads
// that take only regular files up to a size limit, writes that a reader never sees half done, and
// a check that no symbolic link (or junction) lies on the way to a directory the tool writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.h"
#include "platform/file_system.h"
#include "zell/result.h"

namespace zell::tool {

// How much of each file the tool reads at most. A larger file counts as unreadable.
inline constexpr std::size_t kManifestLimit = std::size_t{1} << 20;  // the plugin manifest
inline constexpr std::size_t kInfoLimit = std::size_t{64} << 10;     // a perch's info.json
inline constexpr std::size_t kStatusLimit = std::size_t{4} << 10;    // a perch's status
inline constexpr std::size_t kMessageLimit = std::size_t{16} << 20;  // one inbox message

enum class ReadFailure {
  unreadable,   // missing, no permission, or a read error
  not_regular,  // a directory, FIFO, device or socket: never read, so never waited on
  too_large,    // more bytes than the limit
};

// The contents of a file, or what was wrong with it.
using ReadResult = base::Expected<std::string, ReadFailure>;

// The whole contents of the regular file `path` (a link to one is followed) when it holds at most
// `limit` bytes. Never blocks on a FIFO or device and never reads more than `limit` + 1 bytes.
ReadResult read_file(const std::filesystem::path& path, std::size_t limit);

// True when `path` itself is a symbolic link (on Windows also a junction).
using platform::is_link;

// The first path from `base` (excluded) down to `target` (included) that exists and is a link,
// or none. `target` must lie below `base`; `base` itself, given by the user, is taken as it is.
std::optional<std::filesystem::path> first_link_below(const std::filesystem::path& base,
                                                      const std::filesystem::path& target);

// Writes `contents` to `path` through a temporary file in the same directory and a rename, so a
// reader never sees half a file.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Renames `from` to `to` unless something is at `to` already, in one step: the error is
// `std::errc::file_exists` then, and nothing was changed. Done, or the system's error.
using platform::rename_no_replace;

// Refuses to write through a link: an error text naming the first symbolic link (or junction)
// on the way from `base` (the home the user gave) down to the perch directory `perch_dir` or its
// inbox, or done when there is none.
Result<void> refuse_links(const std::filesystem::path& base,
                          const std::filesystem::path& perch_dir);

}  // namespace zell::tool
