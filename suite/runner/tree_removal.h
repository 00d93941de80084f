// Removing a directory tree that a misbehaving tool may have made hard to remove: internal to the
// runner (temporary directories, runner/interrupt.cpp).
#pragma once

#include <filesystem>
#include <system_error>

#include "base/expected.h"

namespace zell::runner::detail {

// What was left, and why.
struct RemovalError {
  std::error_code error;
  std::filesystem::path where;  // the entry that could not be removed (or opened)
};

// A removal: done (nothing left), or what was left and why.
using Removal = base::Expected<void, RemovalError>;

// Removes `root` with everything in it, never following a symbolic link (a link in the tree is
// removed, not what it names). POSIX: descriptor-relative, at any depth (a tree deeper than
// PATH_MAX too), with a single descriptor held at a time where the path allows it; a directory
// the owner cannot read, search or change (mode 000, 0500, ...) gets its owner's permissions back
// first. Answers the first error that left something behind, or done when `root` is gone
// (also when it was never there).
Removal remove_tree_once(const std::filesystem::path& root);

// remove_tree_once, tried again for up to a second while the system is short of memory or
// descriptors (directory streams need both), so that a run under a memory cap does not leave its
// directories behind or end in std::terminate. Sets `shortage` when the shortage outlasted the
// attempts: the tree may still be there, and is worth another try once the shortage is over.
// Otherwise answers what was left and why, if anything was.
Removal remove_tree(const std::filesystem::path& root, bool& shortage) noexcept;

}  // namespace zell::runner::detail
