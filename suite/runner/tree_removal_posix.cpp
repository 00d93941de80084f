#include "runner/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zell::runner::detail {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What tells which mount a directory belongs to: its device, and on Linux its mount's id and
// whether it is the root of a mount (a bind mount of the same file system has the same device).
struct MountOf {
  dev_t dev = 0;
  std::uint64_t mount_id = 0;  // 0: not known
  bool mount_root = false;
};

MountOf mount_of(int dir, const char* name, dev_t dev) {
  MountOf found{dev, 0, false};
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx status {};
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &status) == 0) {
    if ((status.stx_mask & STATX_MNT_ID) != 0) found.mount_id = status.stx_mnt_id;
#ifdef STATX_ATTR_MOUNT_ROOT
    found.mount_root = (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                       (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  }
#else
  (void)dir;
  (void)name;
#endif
  return found;
}

// Opens a directory with `open`; one its owner may not read gets the owner's permissions
// (`give_back`) and is opened again. A failure keeps the open's errno: the reason the directory
// is left is that it could not be opened, not what the attempt to change it said.
template <class Open, class GiveBack>
int open_as_owner(Open open, GiveBack give_back) {
  const int fd = open();
  if (fd >= 0 || errno != EACCES) return fd;
  if (give_back() != 0) {
    errno = EACCES;
    return -1;
  }
  return open();
}

// One directory on the way down from the root.
struct Level {
  std::string name;  // its name in the level above (the root's: its path)
  dev_t dev = 0;
  ino_t ino = 0;
  std::set<std::string> given_up;  // subdirectories that could not be removed
};

class Remover {
 public:
  explicit Remover(std::string root) : root_(std::move(root)) {}

  ~Remover() {
    if (stream_ != nullptr) ::closedir(stream_);
  }

  Removal run() {
    struct stat status {};
    if (::lstat(root_.c_str(), &status) != 0) {
      if (errno != ENOENT) note(errno, root_);
      return outcome();
    }
    if (!S_ISDIR(status.st_mode)) {
      if (::unlink(root_.c_str()) != 0 && errno != ENOENT) note(errno, root_);
      return outcome();
    }
    const int fd = open_as_owner([&] { return ::open(root_.c_str(), kDirFlags); },
                                 [&] { return ::chmod(root_.c_str(), S_IRWXU); });
    if (fd < 0 || !hold(fd)) {
      note(errno, root_);
      return outcome();
    }
    root_mount_ = mount_of(AT_FDCWD, root_.c_str(), status.st_dev);
    levels_.push_back(Level{root_, status.st_dev, status.st_ino, {}});
    while (stream_ != nullptr) {
      std::string subdirectory;
      empty_files(subdirectory);
      if (!subdirectory.empty()) {
        if (!descend(subdirectory) && stream_ != nullptr) {
          levels_.back().given_up.insert(subdirectory);
        }
        continue;
      }
      if (levels_.size() == 1) break;
      if (!ascend()) break;
    }
    if (stream_ != nullptr) {
      ::closedir(stream_);
      stream_ = nullptr;
    }
    if (::rmdir(root_.c_str()) != 0 && errno != ENOENT) note(errno, root_);
    return outcome();
  }

 private:
  int fd() const { return ::dirfd(stream_); }

  // The current directory's path, for messages and for opening by path.
  std::string path_of(std::size_t depth) const {
    std::string path = levels_[0].name;
    for (std::size_t i = 1; i < depth; ++i) path += "/" + levels_[i].name;
    return path;
  }
  std::string current_path() const { return path_of(levels_.size()); }

  // Records what was left at `where`, and why (`reason`, or the error's message).
  void note(int error, const std::string& where, const char* reason = nullptr) {
    if (error == 0 || error == ENOENT) return;
    const std::error_code code(error, std::generic_category());
    if (!first_) {
      first_ = RemovalError{code, where, reason != nullptr ? reason : ""};
    } else if (error == ENOTEMPTY || error == EEXIST) {
      // A directory that still holds what was named already.
    } else if (first_->more.size() < kMoreLeft) {
      first_->more.push_back(LeftEntry{where, reason != nullptr ? reason : code.message()});
    } else {
      ++first_->more_dropped;
    }
  }

  // Whether `name` below the current directory is on another mount than the root.
  bool crosses_mount(const std::string& name, const struct stat& status) const {
    if (status.st_dev != root_mount_.dev) return true;
    const MountOf child = mount_of(fd(), name.c_str(), status.st_dev);
    return child.mount_root || (child.mount_id != 0 && root_mount_.mount_id != 0 &&
                                child.mount_id != root_mount_.mount_id);
  }

  // Makes `fd` the current directory; answers false (fd closed) when no stream can be made. A
  // directory its owner cannot read, search or change gets those permissions back, so that its
  // entries can be listed and removed.
  bool hold(int fd) {
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    stream_ = stream;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU) {
      ::fchmod(fd, (status.st_mode & 07777) | S_IRWXU);
    }
    return true;
  }

  // The current directory gets its owner's permissions back (to read, search and change it).
  void restore_permissions() { ::fchmod(fd(), S_IRWXU); }

  // Removes every entry of the current directory that is not a directory; names one
  // subdirectory left to remove in `subdirectory` (empty when none).
  void empty_files(std::string& subdirectory) {
    ::rewinddir(stream_);
    std::vector<std::pair<std::string, bool>> entries;  // name, whether a directory
    errno = 0;
    while (const dirent* entry = ::readdir(stream_)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat status {};
        is_dir = ::fstatat(fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(status.st_mode);
      }
      entries.emplace_back(name, is_dir);
    }
    for (const auto& [name, is_dir] : entries) {
      if (is_dir) {
        if (subdirectory.empty() && levels_.back().given_up.count(name) == 0) subdirectory = name;
        continue;
      }
      if (::unlinkat(fd(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
      // A directory the tool made read-only: its owner may change it.
      if (errno == EACCES || errno == EPERM) {
        restore_permissions();
        if (::unlinkat(fd(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
      }
      note(errno, current_path() + "/" + name);
    }
  }

  // Opens `name` below the current directory as the new current directory.
  bool descend(const std::string& name) {
    struct stat status {};
    if (::fstatat(fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode)) {
      note(errno, current_path() + "/" + name);
      return false;
    }
    // Never into another file system: what is mounted there is not the sandbox's.
    if (crosses_mount(name, status)) {
      note(EXDEV, current_path() + "/" + name, kMountPointLeft);
      return false;
    }
    int child = open_as_owner([&] { return ::openat(fd(), name.c_str(), kDirFlags); },
                              [&] { return ::fchmodat(fd(), name.c_str(), S_IRWXU, 0); });
    const std::string child_path = current_path() + "/" + name;
    if (child < 0 && (errno == EMFILE || errno == ENFILE) && child_path.size() < PATH_MAX) {
      // No descriptor beside the current one: let it go and open the child by its path, then
      // make sure it is the directory that was looked at (no link swapped in).
      ::closedir(stream_);
      stream_ = nullptr;
      child = ::open(child_path.c_str(), kDirFlags);
      if (child < 0 || !same_file(child, status)) {
        note(child < 0 ? errno : ENOTDIR, child_path);
        if (child >= 0) ::close(child);
        reopen_current();
        return false;
      }
    } else if (child < 0) {
      note(errno, child_path);
      return false;
    } else {
      ::closedir(stream_);
      stream_ = nullptr;
    }
    if (!hold(child)) {
      note(errno, child_path);
      reopen_current();
      return false;
    }
    levels_.push_back(Level{name, status.st_dev, status.st_ino, {}});
    return true;
  }

  static bool same_file(int fd, const struct stat& expected) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == expected.st_dev &&
           status.st_ino == expected.st_ino;
  }

  // Opens the current level again by its path (after a failed descent let it go); on failure
  // there is no current directory and the removal ends.
  void reopen_current() {
    const Level& level = levels_.back();
    const std::string path = current_path();
    const int fd = path.size() < PATH_MAX ? ::open(path.c_str(), kDirFlags) : -1;
    struct stat expected {};
    expected.st_dev = level.dev;
    expected.st_ino = level.ino;
    if (fd < 0) {
      note(path.size() < PATH_MAX ? errno : ENAMETOOLONG, path);
    } else if (!same_file(fd, expected)) {
      ::close(fd);
      note(ENOTDIR, path);
    } else if (!hold(fd)) {
      note(errno, path);
    }
  }

  // Goes up one level (through "..", checked to be the directory it came down from) and removes
  // the emptied directory it left.
  bool ascend() {
    const Level left = std::move(levels_.back());
    levels_.pop_back();
    const Level& parent = levels_.back();
    int up = ::openat(fd(), "..", kDirFlags);
    ::closedir(stream_);
    stream_ = nullptr;
    const std::string parent_path = current_path();
    if (up < 0 && (errno == EMFILE || errno == ENFILE) && parent_path.size() < PATH_MAX) {
      up = ::open(parent_path.c_str(), kDirFlags);
    }
    struct stat expected {};
    expected.st_dev = parent.dev;
    expected.st_ino = parent.ino;
    if (up < 0 || !same_file(up, expected)) {
      note(up < 0 ? errno : ENOTDIR, parent_path);
      if (up >= 0) ::close(up);
      return false;
    }
    if (!hold(up)) {
      note(errno, parent_path);
      return false;
    }
    if (::unlinkat(fd(), left.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno == EACCES || errno == EPERM) {
      restore_permissions();
      if (::unlinkat(fd(), left.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    }
    note(errno, parent_path + "/" + left.name);
    levels_.back().given_up.insert(left.name);
    return true;
  }

  Removal outcome() const {
    if (first_) return *first_;
    return {};
  }

  std::string root_;
  DIR* stream_ = nullptr;
  std::vector<Level> levels_;
  MountOf root_mount_;
  std::optional<RemovalError> first_;
};

}  // namespace

Removal remove_tree_once(const std::filesystem::path& root) { return Remover(root.native()).run(); }

}  // namespace zell::runner::detail
