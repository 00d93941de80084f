// The file system calls whose shape differs by system: what counts as a link, a rename that never
// replaces, a rename of a directory, a new file opened for writing, and the error of a file
// another process holds open. One header, one implementation file per platform
// (file_system_posix.cpp, file_system_win32.cpp).
#pragma once

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/expected.h"

namespace zell::platform {

// True when `path` itself is a symbolic link (on Windows also a junction).
bool is_link(const std::filesystem::path& path);

// Renames `from` to `to` unless something is at `to` already, in one step: the error is
// `std::errc::file_exists` then, and nothing was changed. Done, or the system's error.
base::Expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);

#ifndef _WIN32
// How rename_no_replace renames on a file system without RENAME_NOREPLACE (some network and FUSE
// file systems): a hard link, which is made only where nothing is, then the old name removed.
// Files only, as a directory cannot be linked.
base::Expected<void, std::error_code> rename_no_replace_by_link(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);
#endif

// Renames `from` to `to` as std::filesystem::rename does (a file at `to` is replaced). Windows
// refuses that for a moment while another process has the file, or a file in the directory,
// open (a command that just read it, a virus scanner, an indexer), so a refusal there is tried
// again for a short while before it counts. Done, or the system's error.
base::Expected<void, std::error_code> rename_retrying(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// True where a directory is not renamed while a file in it is open (Windows).
bool open_file_blocks_directory_rename() noexcept;

// True when `error` says that a file could not be renamed or removed because another process
// has it open without allowing that (Windows: a sharing violation). Never on POSIX.
bool is_held_open_elsewhere(const std::error_code& error) noexcept;

// Opens `path` for writing bytes as they are (created, or emptied when it exists); not inherited
// by a child (POSIX). The stream (never null; the caller closes it), or the system's error.
base::Expected<std::FILE*, std::error_code> open_for_writing(const std::filesystem::path& path);

}  // namespace zell::platform
