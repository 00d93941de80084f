#include "runner/owner_mark.h"

#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/tree_removal.h"

namespace zell::runner::detail {

namespace {

constexpr std::string_view kLockPrefix = "zell-owner-";
constexpr std::string_view kLockSuffix = ".lock";

std::filesystem::path lock_path(const std::filesystem::path& base, const std::string& mark) {
  return base / (std::string(kLockPrefix) + mark + std::string(kLockSuffix));
}

std::string fresh_mark() {
  std::random_device entropy;
  const std::uint64_t bits = (std::uint64_t{entropy()} << 32) ^ entropy();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string mark;
  for (int i = 0; i < 16; ++i) mark.push_back(kDigits[(bits >> (4 * i)) & 0xF]);
  return mark;
}

// The mark of a lock file's name, or "".
std::string mark_of_lock(const std::string& name) {
  if (name.size() <= kLockPrefix.size() + kLockSuffix.size() || !name.starts_with(kLockPrefix) ||
      !name.ends_with(kLockSuffix)) {
    return {};
  }
  return name.substr(kLockPrefix.size(), name.size() - kLockPrefix.size() - kLockSuffix.size());
}

// Removes what the owners that are gone left in `base`: every entry named with the mark of a
// lock file whose lock is free, then that lock file.
void remove_abandoned_in(const std::filesystem::path& base, const std::string& own) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  for (const std::string& name : names) {
    const std::string mark = mark_of_lock(name);
    if (mark.empty() || mark == own) continue;
    const std::filesystem::path lock = base / name;
    const long long held = take_abandoned_lock(lock);
    if (held < 0) continue;
    const std::string tag = "-" + mark + "-";
    for (const std::string& entry : names) {
      if (entry.starts_with("zell-") && entry.find(tag) != std::string::npos) {
        (void)remove_tree_once(base / entry);
      }
    }
    drop_lock(lock, held);
  }
}

void remove_abandoned(const std::filesystem::path& base, const std::string& own) noexcept {
  try {
    remove_abandoned_in(base, own);
  } catch (...) {
    // A name that cannot be converted, or no memory: what is left waits for the next run.
  }
}

// This process's marks, one a base, and their locks; the lock files go when the process exits.
struct Marks {
  struct Held {
    std::string mark;
    long long lock = -1;
  };
  std::mutex mutex;
  std::map<std::filesystem::path, Held> held;

  ~Marks() { drop_all(); }

  void drop_all() noexcept {
    for (auto& [base, owner] : held) {
      if (owner.lock >= 0) drop_lock(lock_path(base, owner.mark), owner.lock);
      owner.lock = -1;
    }
  }
};

Marks& marks() {
  static Marks all;
  return all;
}

}  // namespace

void drop_owner_marks() noexcept {
  Marks& all = marks();
  const std::lock_guard lock(all.mutex);
  all.drop_all();
}

std::string owner_mark(const std::filesystem::path& base) {
  Marks& all = marks();
  const std::lock_guard lock(all.mutex);
  if (const auto it = all.held.find(base); it != all.held.end()) return it->second.mark;
  Marks::Held owner{fresh_mark(), -1};
  owner.lock = hold_new_lock(lock_path(base, owner.mark));
  if (owner.lock < 0) owner.mark.clear();
  all.held.emplace(base, owner);
  remove_abandoned(base, owner.mark);
  return owner.mark;
}

}  // namespace zell::runner::detail
