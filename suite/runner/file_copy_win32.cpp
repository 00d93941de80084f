#include "runner/file_copy.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace zell::runner {

namespace {

std::error_code write_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(from, error)) {
    return error ? error : std::make_error_code(std::errc::invalid_argument);
  }
  // A copy onto the source itself (under any name) is refused before anything is written.
  if (std::filesystem::equivalent(from, to, error)) {
    return std::make_error_code(std::errc::invalid_argument);
  }

  // The copy is written beside the target under a name of its own and moved into place once
  // complete, so a failed copy leaves the target as it was and nothing half-written.
  std::filesystem::path temp;
  for (int attempt = 0;; ++attempt) {
    temp = to;
    temp += L".copy-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    error.clear();
    if (!std::filesystem::exists(temp, error) && !error) break;
    if (attempt == 99) return error ? error : std::make_error_code(std::errc::file_exists);
  }
  std::filesystem::copy_file(from, temp, std::filesystem::copy_options::none, error);
  if (!error && !MoveFileExW(temp.c_str(), to.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  }
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return error;
}

}  // namespace

base::Expected<void, std::error_code> copy_executable(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  if (const std::error_code error = write_copy(from, to)) return error;
  return {};
}

}  // namespace zell::runner
