// Temporary directories with an owner: created under the system's temporary directory with a
// name no other directory has, and removed with everything in it when the owner ends. While it
// lives, each directory is registered, so that remove_live_temp_dirs (runner/interrupt.h) can
// remove it when the process is interrupted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.h"

namespace zell::runner {

// Fixes the system's temporary directory, as the environment names it now and made absolute
// against the current directory, as the base of every later TempDir::create. A program calls it
// once at its start, so that a relative TMPDIR names one directory for the whole run. Without
// it each create looks the base up itself, in the same way. A base that cannot be looked up is
// left to each create, which reports it.
void settle_temp_base();

// Done when a copy of an executable in the system's temporary directory can be run, or when
// that cannot be told; otherwise why not (POSIX: a file system mounted noexec), naming the
// directory and the variable that chooses it.
base::Expected<void, std::string> check_temp_base();

// Why a temporary directory was not created.
struct TempDirError {
  // As std::filesystem words its errors: it names the temporary directory it tried (or says that
  // the system's one could not be found), says which variable chooses it (TMPDIR; TMP or TEMP on
  // Windows) and gives the system's reason; after remove_live_temp_dirs, that the run was
  // interrupted.
  std::string message;
  std::error_code error;  // the system's, or errc::operation_canceled after an interrupt
};

class TempDir {
 public:
  // Creates `<system temp>/<prefix>-<unique suffix>`: the directory, or why it cannot be
  // created. The system's temporary directory is the first of TMPDIR, TMP, TEMP and TEMPDIR that
  // is set to a non-empty value, else /tmp (on Windows GetTempPath's: TMP, TEMP, USERPROFILE),
  // made absolute; see settle_temp_base. After remove_live_temp_dirs it always fails.
  static base::Expected<TempDir, TempDirError> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Removes the directory recursively; errors are ignored.
  ~TempDir();

  const std::filesystem::path& path() const noexcept { return path_; }

  // Gives the directory up instead of removing it, for whoever wants to look at it afterwards:
  // renamed without the owner's mark (`<prefix>-kept-<suffix>`), so that no later run takes it
  // for a killed owner's, and no longer removed when this process is interrupted. Answers where
  // it is now (its old path when the rename failed: a later run then removes it), or nothing when
  // an interrupt has removed it already. The TempDir is empty afterwards. With `into`, it moves
  // into that directory (made when missing; copied, then removed, across file systems) under the
  // same kept name, and stays renamed where it is when it cannot.
  std::optional<std::filesystem::path> keep(
      const std::optional<std::filesystem::path>& into = std::nullopt) noexcept;

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace zell::runner
