// Which process owns a temporary directory, so that the next run can remove what a killed run
// left, and only that: internal to the temporary directories (temp_dir.cpp).
//
// A process that makes temporary directories in a base directory first takes a mark there: a
// lock file `zell-owner-<mark>.lock`, held for the life of the process (POSIX: flock on a
// close-on-exec descriptor; Windows: a handle that shares nothing), and every directory it makes
// there is named `<prefix>-<mark>-<suffix>`. The system releases the lock when the process ends,
// however it ends. Taking a mark, a process removes every entry of the base that carries the mark
// of a lock file it can lock (its owner is gone), then that lock file. A lock that is held is
// never taken: two suites in one TMPDIR never remove each other's directories. The owner
// removes its lock file when it exits normally (its directories are gone by then).
#pragma once

#include <filesystem>
#include <string>

namespace zell::runner::detail {

// This process's mark in `base`, taken at the first call for that base (see above), or "" when
// no lock file could be made there (the directories then carry no owner).
std::string owner_mark(const std::filesystem::path& base);

// Removes this process's lock files and lets their locks go: for the end of the process, once
// its directories are gone (a process that ends without running its static destructors, after
// remove_live_temp_dirs, leaves no lock file either).
void drop_owner_marks() noexcept;

// The platform's part (owner_mark_posix.cpp, owner_mark_win32.cpp); a lock is an open
// descriptor or handle, -1 for none.

// Creates the lock file `path` and holds its lock; -1 when it cannot.
long long hold_new_lock(const std::filesystem::path& path);
// Takes the lock of the existing lock file `path` when no process holds it (its owner is gone);
// -1 otherwise.
long long take_abandoned_lock(const std::filesystem::path& path);
// Removes the lock file `path` and lets its lock go.
void drop_lock(const std::filesystem::path& path, long long lock);

}  // namespace zell::runner::detail
