#include "runner/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sys/statvfs.h>
#endif

#include "runner/live_registry.h"
#include "runner/owner_mark.h"
#include "runner/tree_removal.h"
#include "text/quote.h"

namespace zell::runner {

namespace {

std::string unique_suffix(std::random_device& entropy) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = (std::uint64_t{entropy()} << 32) ^ entropy();
  std::string suffix;
  for (int i = 0; i < 16; ++i, bits >>= 4) suffix.push_back(kDigits[bits & 0xF]);
  return suffix;
}

#ifdef _WIN32
constexpr const char* kAdvice = "set TMP or TEMP to a writable directory";
#else
constexpr const char* kAdvice = "set TMPDIR to a writable directory";
#endif

// The directory the variables name: the first one set, and not to the empty string, of those the
// system consults (the standard library's order). Where the system looks the directory up itself
// (Windows), only for the message when that fails.
std::filesystem::path named_base() {
#ifdef _WIN32
  for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
    if (const wchar_t* value = _wgetenv(name); value != nullptr && *value != L'\0') return value;
  }
#else
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
#endif
  return {};
}

// The error, worded as std::filesystem words its own (its what()), which the messages have always
// carried.
TempDirError error_of(const std::string& what, const std::filesystem::path& path,
                      std::error_code error) {
  return {std::filesystem::filesystem_error(what, path, error).what(), error};
}

TempDirError refusal(const std::filesystem::path& base, std::error_code error) {
  const std::string where = base.empty()
                                ? std::string("the system's temporary directory")
                                : "the temporary directory " + text::debug_quoted_path(base);
  return error_of("cannot create a directory in " + where + " (" + kAdvice + ")", base, error);
}

// The system's temporary directory as the environment names it now, made absolute against the
// current directory. An empty variable counts as unset, as mktemp takes an empty TMPDIR.
base::Expected<std::filesystem::path, TempDirError> look_up_base() {
  std::error_code error;
#ifdef _WIN32
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return refusal(named_base(), error);
#else
  std::filesystem::path base = named_base();
  if (base.empty()) base = "/tmp";
#endif
  std::filesystem::path absolute = std::filesystem::absolute(base, error);
  if (error) return refusal(base, error);
  return absolute;
}

// The base fixed by settle_temp_base, once it has been.
struct SettledBase {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

SettledBase& settled() {
  static SettledBase base;
  return base;
}

base::Expected<std::filesystem::path, TempDirError> current_base() {
  {
    SettledBase& base = settled();
    const std::lock_guard lock(base.mutex);
    if (base.path) return *base.path;
  }
  return look_up_base();
}

}  // namespace

void settle_temp_base() {
  auto base = look_up_base();
  if (!base) return;  // left to each create, which reports it then
  SettledBase& settled_base = settled();
  const std::lock_guard lock(settled_base.mutex);
  settled_base.path = std::move(base).value();
}

base::Expected<void, std::string> check_temp_base() {
#ifdef _WIN32
  return {};
#else
  const auto base = current_base();
  if (!base) return {};  // each scenario says what is wrong with it
  struct statvfs info {};
  if (::statvfs(base->c_str(), &info) != 0 || (info.f_flag & ST_NOEXEC) == 0) return {};
  return std::string("the temporary directory ") + text::debug_quoted_path(*base) +
         " is on a file system mounted noexec, where the copies of the tool the scenarios make "
         "cannot be run; set TMPDIR to a directory where programs may run";
#endif
}

base::Expected<TempDir, TempDirError> TempDir::create(std::string_view prefix) {
  std::error_code error;
  const auto looked_up = current_base();
  if (!looked_up) return looked_up.error();
  const std::filesystem::path& base = *looked_up;
  std::random_device entropy;
  // The owner's mark in the name: a later run removes the directory if this process is killed.
  const std::string mark = detail::owner_mark(base);
  const std::string head = std::string(prefix) + "-" + (mark.empty() ? "" : mark + "-");
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = base / (head + unique_suffix(entropy));
    // create_directory answers false without an error when the name is taken: try another.
    if (std::filesystem::create_directory(candidate, error)) {
      bool registered = false;
      try {
        registered = detail::register_temp_dir(candidate);
      } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(candidate, ignored);
        throw;
      }
      if (registered) return TempDir(std::move(candidate));
      std::error_code ignored;
      std::filesystem::remove(candidate, ignored);
      return error_of("the run was interrupted; no new temporary directories", candidate,
                      std::make_error_code(std::errc::operation_canceled));
    }
    if (error) break;
  }
  if (!error) error = std::make_error_code(std::errc::file_exists);
  return refusal(base, error);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

namespace {

// Moves `from` to `to`, which must not exist; across file systems by a copy that is removed again
// when incomplete.
bool move_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) return false;
  std::filesystem::rename(from, to, error);
  if (!error) return true;
  std::filesystem::copy(from, to,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::copy_symlinks,
                        error);
  if (error) {
    (void)detail::remove_tree_once(to);
    return false;
  }
  (void)detail::remove_tree_once(from);
  return true;
}

}  // namespace

std::optional<std::filesystem::path> TempDir::keep(
    const std::optional<std::filesystem::path>& into) noexcept {
  if (path_.empty()) return std::nullopt;
  std::filesystem::path kept = std::exchange(path_, {});
  if (!detail::forget_temp_dir(kept)) return std::nullopt;
  try {
    // "<prefix>-<mark>-<suffix>" (or "<prefix>-<suffix>" without a mark) becomes
    // "<prefix>-kept-<suffix>".
    const std::string mark = detail::owner_mark(kept.parent_path());
    const std::string name = kept.filename().string();
    const auto last = name.rfind('-');
    if (last != std::string::npos) {
      std::string head = name.substr(0, last);
      if (!mark.empty() && head.size() > mark.size() &&
          head.compare(head.size() - mark.size() - 1, std::string::npos, "-" + mark) == 0) {
        head.resize(head.size() - mark.size() - 1);
      }
      const std::string kept_name = head + "-kept" + name.substr(last);
      std::error_code error;
      if (into) {
        std::filesystem::create_directories(*into, error);
        if (!error && move_tree(kept, *into / kept_name)) return *into / kept_name;
      }
      const std::filesystem::path renamed = kept.parent_path() / kept_name;
      std::filesystem::rename(kept, renamed, error);
      if (!error) kept = renamed;
    }
  } catch (...) {
    // Kept under its own name: the next run's clean-up may take it.
  }
  return kept;
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  detail::remove_temp_dir(path_);
  path_.clear();
}

}  // namespace zell::runner
