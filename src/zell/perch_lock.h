// The lock that makes the duplicate-listener guard atomic: of two commands that claim one perch
// at the same moment, only one goes on.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"
#include "platform/file_lock.h"
#include "zell/invocation.h"

namespace zell::tool {

// An exclusive lock of a perch held by the poll that listens on it, released when the lock is
// destroyed or the process ends (however it ends). Taking it never waits.
class PerchLock {
 public:
  // Why the lock was not taken: `busy` when another process, or another lock in this one, holds
  // it; else the system's error, why the lock file cannot be opened or locked.
  using NotTaken = platform::FileLock::NotTaken;

  // Takes the lock of the existing directory `perch_dir` (a file `.poll-lock` in it): the lock,
  // or why not.
  static base::Expected<PerchLock, NotTaken> take(const std::filesystem::path& perch_dir);

  // True while the lock file this lock holds is still the one at its path: false once the perch
  // directory or the lock file has been removed or replaced, after which another process may
  // take a lock of that perch as if it were free.
  bool in_place() const { return lock_.in_place(); }

  PerchLock(PerchLock&& other) noexcept = default;
  PerchLock& operator=(PerchLock&&) = delete;
  PerchLock(const PerchLock&) = delete;
  PerchLock& operator=(const PerchLock&) = delete;
  ~PerchLock() = default;

 private:
  explicit PerchLock(platform::FileLock lock) noexcept : lock_(std::move(lock)) {}
  platform::FileLock lock_;
};

// The file name of the lock inside a perch directory.
inline constexpr std::string_view kPerchLockFile = ".poll-lock";

// "DUPLICATE: perch {id} is already polled by a running process", the refusal of a command that
// would claim a perch that another process holds.
std::string duplicate_message(std::string_view id);

// How long `live start` and `live stop` wait for a perch's lock that another command holds:
// long enough for a start or a stop, which hold it for some milliseconds, to finish; a listening poll
// holds it for as long as it runs.
inline constexpr std::chrono::milliseconds kCommandLockWait{1000};

// Asked after each try of take_perch_lock that found the lock held by another process, before it
// tries again: the exit code to stop with at once (having said why on standard error), or none to
// go on waiting.
using WhileLockBusy = std::function<std::optional<int>()>;

// Takes the lock of the perch directory `dir` (created if missing) for `command`, so that of
// two commands that claim one perch at the same moment only one goes on; while another process
// holds it, tries again for up to `wait`, unless `while_busy` stops it first. Returns the exit
// code when this command must stop, after saying why on standard error: the duplicate message
// when another process holds the lock, an error when it cannot be taken.
std::optional<int> take_perch_lock(const std::filesystem::path& dir, std::string_view command,
                                   std::string_view id, std::optional<PerchLock>& lock,
                                   const Invocation& inv,
                                   std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                                   const WhileLockBusy& while_busy = {});

// For tests: called with 1, 2, ... between the tries of take_perch_lock (after `while_busy`), where
// another process may change the perch or let its lock go; the tests play that process there, so
// that an interleaving is shown without depending on timing: while one is set, the tries go on
// whatever time has passed. None by default; not thread-safe.
void set_perch_lock_retry_hook(std::function<void(int retry)> hook);

}  // namespace zell::tool
