#include "runner/interrupt.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runner/live_registry.h"

#ifdef _WIN32
#include "platform/win32_api.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#endif

namespace zell::runner {

namespace {

// The children of every run in progress, and whether the runs have been interrupted. This
// and the directory registry below are the only process-wide state of the module: an
// interrupt has to reach what every scenario thread owns.
struct ChildRegistry {
  std::mutex mutex;
  detail::LiveChild* head = nullptr;
  std::atomic<bool> interrupted{false};
};

ChildRegistry& children() {
  static ChildRegistry registry;
  return registry;
}

struct DirRegistry {
  std::mutex mutex;
  std::vector<std::filesystem::path> live;
  bool closed = false;  // remove_live_temp_dirs has run: no new directories
};

DirRegistry& dirs() {
  static DirRegistry registry;
  return registry;
}

#ifndef _WIN32
// Removes the tree at `root` (a symbolic link in it is removed, never followed) with at most one
// directory open at a time, so that it needs a single free descriptor however deep the tree is:
// std::filesystem::remove_all holds one for each level, and under a low descriptor limit it
// failed on the deeper trees of a sandbox. Answers the first error that left something behind.
std::error_code remove_tree_one_descriptor(const std::string& root) {
  std::error_code first;
  const auto note = [&first](int error) {
    if (!first && error != ENOENT) first = std::error_code(error, std::generic_category());
  };
  struct stat status {};
  if (::lstat(root.c_str(), &status) != 0) {
    note(errno);
    return first;
  }
  if (!S_ISDIR(status.st_mode)) {
    if (::unlink(root.c_str()) != 0) note(errno);
    return first;
  }
  std::vector<std::string> pending{root};
  std::vector<std::string> emptied;  // each directory after the one that holds it
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      note(errno);
      continue;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      note(errno);
      ::close(fd);
      continue;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, whether a directory
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat entry_status {};
        is_dir = ::fstatat(fd, entry->d_name, &entry_status, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(entry_status.st_mode);
      }
      entries.emplace_back(name, is_dir);
    }
    for (const auto& [name, is_dir] : entries) {
      if (is_dir) {
        pending.push_back(dir + "/" + name);
      } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
        note(errno);
      }
    }
    ::closedir(stream);
    emptied.push_back(dir);
  }
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) note(errno);
  }
  return first;
}
#endif

// Removes a directory tree, trying again for up to a second while the system is short of memory
// or descriptors (directory streams need both), so that a run under a memory cap does not leave
// its directories behind or end in std::terminate. Answers false when the shortage outlasted
// the attempts: the tree may still be there, and is worth another try once the shortage is over.
bool remove_tree(const std::filesystem::path& path) noexcept {
  constexpr int kAttempts = 20;
  for (int attempt = 1;; ++attempt) {
    try {
#ifdef _WIN32
      std::error_code error;
      std::filesystem::remove_all(path, error);
#else
      const std::error_code error = remove_tree_one_descriptor(path.native());
#endif
      if (!error || (error != std::errc::not_enough_memory &&
                     error != std::errc::too_many_files_open &&
                     error != std::errc::too_many_files_open_in_system)) {
        return true;
      }
    } catch (...) {  // std::bad_alloc from the path's own copies
    }
    if (attempt == kAttempts) return false;
    try {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (...) {
      return false;
    }
  }
}

}  // namespace

namespace detail {

void stop_child(const LiveChild& child) noexcept {
#ifdef _WIN32
  if (child.handle == nullptr) return;
  if (child.is_job) {
    TerminateJobObject(static_cast<HANDLE>(child.handle), 1);
  } else {
    TerminateProcess(static_cast<HANDLE>(child.handle), 1);
  }
#else
  if (child.group > 0) ::kill(-child.group, SIGKILL);
#endif
}

bool register_child(LiveChild& child) noexcept {
  ChildRegistry& registry = children();
  std::lock_guard lock(registry.mutex);
  if (registry.interrupted.load()) return false;
  child.prev = nullptr;
  child.next = registry.head;
  if (registry.head != nullptr) registry.head->prev = &child;
  registry.head = &child;
  return true;
}

bool unregister_child(LiveChild& child) noexcept {
  ChildRegistry& registry = children();
  std::lock_guard lock(registry.mutex);
  if (child.prev != nullptr) {
    child.prev->next = child.next;
  } else if (registry.head == &child) {
    registry.head = child.next;
  }
  if (child.next != nullptr) child.next->prev = child.prev;
  child.prev = child.next = nullptr;
  return child.interrupted;
}

void register_temp_dir(const std::filesystem::path& path) {
  DirRegistry& registry = dirs();
  std::lock_guard lock(registry.mutex);
  if (registry.closed) {
    throw std::filesystem::filesystem_error("the run was interrupted; no new temporary directories",
                                            path,
                                            std::make_error_code(std::errc::operation_canceled));
  }
  registry.live.push_back(path);
}

void remove_temp_dir(const std::filesystem::path& path) noexcept {
  DirRegistry& registry = dirs();
  // Removed under the lock, so that remove_live_temp_dirs, which the process may follow by an
  // exit without unwinding, never returns while a removal is half done.
  std::lock_guard lock(registry.mutex);
  for (auto it = registry.live.begin(); it != registry.live.end(); ++it) {
    if (it->native() == path.native()) {
      // One that the shortage of descriptors or memory kept stays registered, for
      // remove_live_temp_dirs to try again at the end of the run.
      if (remove_tree(path)) registry.live.erase(it);
      return;
    }
  }
}

}  // namespace detail

void interrupt_runs() noexcept {
  ChildRegistry& registry = children();
  std::lock_guard lock(registry.mutex);
  registry.interrupted.store(true);
  for (detail::LiveChild* child = registry.head; child != nullptr; child = child->next) {
    child->interrupted = true;
    detail::stop_child(*child);
  }
}

bool runs_interrupted() noexcept { return children().interrupted.load(); }

void remove_live_temp_dirs() noexcept {
  DirRegistry& registry = dirs();
  std::lock_guard lock(registry.mutex);
  registry.closed = true;
  for (const auto& path : registry.live) remove_tree(path);
  registry.live.clear();
}

}  // namespace zell::runner
