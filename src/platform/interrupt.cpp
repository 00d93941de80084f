#include "platform/interrupt.h"

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/live_registry.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#endif

namespace zell::platform {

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
      registry.live.erase(it);
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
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
  for (const auto& path : registry.live) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  registry.live.clear();
}

}  // namespace zell::platform
