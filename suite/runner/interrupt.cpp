#include "runner/interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runner/cleanup_notes.h"
#include "runner/live_registry.h"
#include "runner/owner_mark.h"
#include "runner/tree_removal.h"
#include "text/quote.h"

#ifdef _WIN32
#include "platform/win32_api.h"
#else
#include <signal.h>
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

// Names on standard error what could not be removed, with the reason; from a scenario's thread
// also for that scenario (cleanup_notes.h), which then fails.
void report_left(const std::filesystem::path& dir, const detail::RemovalError& left) noexcept {
  try {
    std::string what = "cannot remove the temporary directory " + text::debug_quoted_path(dir);
    if (left.where != dir) what += ": " + text::debug_quoted_path(left.where);
    what += ": " + left.why();
    for (const auto& more : left.more) {
      what += "; and " + text::debug_quoted_path(more.where) + ": " + more.why;
    }
    if (left.more_dropped != 0) {
      what += "; and " + std::to_string(left.more_dropped) + " more entries";
    }
    std::fprintf(stderr, "error: %s\n", what.c_str());
    detail::note_unremoved(what);
  } catch (...) {
    std::fputs("error: cannot remove a temporary directory\n", stderr);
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

bool register_temp_dir(const std::filesystem::path& path) {
  DirRegistry& registry = dirs();
  std::lock_guard lock(registry.mutex);
  if (registry.closed) return false;
  registry.live.push_back(path);
  return true;
}

bool forget_temp_dir(const std::filesystem::path& path) noexcept {
  DirRegistry& registry = dirs();
  std::lock_guard lock(registry.mutex);
  for (auto it = registry.live.begin(); it != registry.live.end(); ++it) {
    if (it->native() == path.native()) {
      registry.live.erase(it);
      return true;
    }
  }
  return false;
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
      bool shortage = false;
      const auto removal = detail::remove_tree(path, shortage);
      if (shortage) return;
      registry.live.erase(it);
      if (!removal) report_left(path, removal.error());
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
  bool all_gone = true;
  for (const auto& path : registry.live) {
    bool shortage = false;
    const auto removal = detail::remove_tree(path, shortage);
    if (!removal) report_left(path, removal.error());
    all_gone = all_gone && removal && !shortage;
  }
  // No directory will be made any more: the owner's marks go too, unless something they mark
  // is left for a later run to remove.
  if (all_gone) detail::drop_owner_marks();
  registry.live.clear();
}

}  // namespace zell::runner
