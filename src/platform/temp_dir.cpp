#include "platform/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/live_registry.h"

namespace zell::platform {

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

// The directory the system would take when it cannot use it: the first variable set of those
// the standard library consults, for the message.
std::filesystem::path named_base() {
#ifdef _WIN32
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
#else
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
#endif
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return {};
}

[[noreturn]] void refuse(const std::filesystem::path& base, std::error_code error) {
  const std::string where = base.empty() ? std::string("the system's temporary directory")
                                         : "the temporary directory " + base.string();
  throw std::filesystem::filesystem_error(
      "cannot create a directory in " + where + " (" + kAdvice + ")", base, error);
}

}  // namespace

TempDir TempDir::create(std::string_view prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) refuse(named_base(), error);
  std::random_device entropy;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = base / (std::string(prefix) + "-" + unique_suffix(entropy));
    // create_directory answers false without an error when the name is taken: try another.
    if (std::filesystem::create_directory(candidate, error)) {
      try {
        detail::register_temp_dir(candidate);
      } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(candidate, ignored);
        throw;
      }
      return TempDir(std::move(candidate));
    }
    if (error) break;
  }
  if (!error) error = std::make_error_code(std::errc::file_exists);
  refuse(base, error);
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

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  detail::remove_temp_dir(path_);
  path_.clear();
}

}  // namespace zell::platform
