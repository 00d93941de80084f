// Temporary directories with an owner: created under the system's temporary directory with a
// name no other directory has, and removed with everything in it when the owner ends. While it
// lives, each directory is registered, so that remove_live_temp_dirs (platform/interrupt.h) can
// remove it when the process is interrupted.
#pragma once

#include <filesystem>
#include <string_view>

namespace zell::platform {

class TempDir {
 public:
  // Creates `<system temp>/<prefix>-<unique suffix>`. Throws std::filesystem::filesystem_error
  // when the directory cannot be created: its message names the temporary directory it tried
  // (or says that the system's one could not be found) and says which variable chooses it
  // (TMPDIR; TMP or TEMP on Windows). After remove_live_temp_dirs it always throws.
  static TempDir create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Removes the directory recursively; errors are ignored.
  ~TempDir();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace zell::platform
