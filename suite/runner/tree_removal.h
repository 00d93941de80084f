// Removing a directory tree that a misbehaving tool may have made hard to remove: internal to the
// runner (temporary directories, runner/interrupt.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/expected.h"

namespace zell::runner::detail {

// One more entry that was left, and why.
struct LeftEntry {
  std::filesystem::path where;
  std::string why;
};

// What was left, and why.
struct RemovalError {
  std::error_code error;
  std::filesystem::path where;  // the entry that could not be removed (or opened)
  std::string reason = {};      // why, when the error's own message does not say it
  // What else was left, after the first, at most kMoreLeft of them (a directory that only held
  // what was left is not named again).
  std::vector<LeftEntry> more = {};
  std::size_t more_dropped = 0;  // left as well, beyond those

  // The reason as messages give it: `reason`, or the error's message.
  std::string why() const { return reason.empty() ? error.message() : reason; }
};

// How many more entries a removal names besides the first it left.
inline constexpr std::size_t kMoreLeft = 8;

// Why a directory on another file system (a mount point) is left.
inline constexpr const char* kMountPointLeft =
    "another file system is mounted there, and the removal does not cross into it";

// A removal: done (nothing left), or what was left and why.
using Removal = base::Expected<void, RemovalError>;

// Removes `root` with everything in it, never following a symbolic link (a link in the tree is
// removed, not what it names), and never crossing into another file system: a directory that is
// a mount point (another device, another mount, the root of a mount) is left, with what is
// mounted there, and named (kMountPointLeft). POSIX: descriptor-relative, at any depth (a tree
// deeper than PATH_MAX too), with a single descriptor held at a time where the path allows it;
// a directory the owner cannot read, search or change (mode 000, 0500, ...) gets its owner's
// permissions back first. Answers what was left (the first entry, and up to kMoreLeft more) and
// why, or done when `root` is gone (also when it was never there). Windows: the standard
// library's removal, which removes a junction or mounted folder as the link it is.
Removal remove_tree_once(const std::filesystem::path& root);

// remove_tree_once, tried again for up to a second while the system is short of memory or
// descriptors (directory streams need both), so that a run under a memory cap does not leave its
// directories behind or end in std::terminate. Sets `shortage` when the shortage outlasted the
// attempts: the tree may still be there, and is worth another try once the shortage is over.
// Otherwise answers what was left and why, if anything was.
Removal remove_tree(const std::filesystem::path& root, bool& shortage) noexcept;

}  // namespace zell::runner::detail
