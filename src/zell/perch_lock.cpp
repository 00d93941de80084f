/*
 * Claims a perch by taking an exclusive lock on a file in its directory. PerchLock::take makes a
 * single try; take_perch_lock creates the directory, repeats the try while the lock is busy, and
 * turns a failure into a message and an exit code. On success the lock moves into the caller's
 * optional, which keeps the claim for as long as it holds it.
 */
#include "zell/perch_lock.h"

#include <thread>
#include <utility>

#include "handoff/contract.h"
#include "text/path.h"

namespace zell::tool {
namespace fs = std::filesystem;

base::Expected<PerchLock, PerchLock::NotTaken> PerchLock::take(const fs::path& perch_dir) {
  auto file_lock = platform::FileLock::take(perch_dir / fs::path(kPerchLockFile));
  if (!file_lock) return std::move(file_lock).error();
  return PerchLock(std::move(file_lock).value());
}

std::string duplicate_message(std::string_view id) {
  return std::string(contract::kDuplicateMarker) + " perch " + std::string(id) +
         " is already polled by a running process";
}

namespace {
std::function<void(int)>& retry_hook() {
  static std::function<void(int)> hook;
  return hook;
}
}  // namespace

void set_perch_lock_retry_hook(std::function<void(int)> hook) { retry_hook() = std::move(hook); }

std::optional<int> take_perch_lock(const fs::path& dir, std::string_view command,
                                   std::string_view id, std::optional<PerchLock>& lock,
                                   const Invocation& inv, std::chrono::milliseconds wait,
                                   const WhileLockBusy& while_busy) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    inv.err << "zell " << command << ": cannot create perch " << text::path_bytes(dir) << ": "
            << ec.message() << '\n';
    return 1;
  }
  // The deadline is checked only after a busy try, so at least one try is made. With a wait of 0
  // and no hook set, the first busy try ends the command and while_busy is never asked.
  const auto give_up = std::chrono::steady_clock::now() + wait;
  // A test's hook plays the other process between the tries: then the steps alone decide, not
  // how long a loaded machine takes for them.
  for (int retry = 1;; ++retry) {
    auto taken = PerchLock::take(dir);
    if (taken) {
      lock.emplace(std::move(taken).value());
      return std::nullopt;
    }
    // Only a busy lock is worth waiting for; any other error ends the command at once.
    if (!taken.error().busy) {
      inv.err << "zell " << command << ": cannot lock perch " << text::path_bytes(dir) << ": "
              << taken.error().error.message() << '\n';
      return 1;
    }
    if (!retry_hook() && std::chrono::steady_clock::now() >= give_up) {
      inv.err << duplicate_message(id) << '\n';
      return contract::kDuplicateExitCode;
    }
    if (while_busy) {
      if (auto code = while_busy()) return code;
    }
    if (retry_hook()) retry_hook()(retry);
    // With pauses of 10 ms, a wait of 1000 ms allows about 100 tries at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zell::tool
