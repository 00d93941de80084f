#include "platform/temp_dir.h"

#include <cstdint>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace zell::platform {

namespace {

std::string unique_suffix(std::random_device& entropy) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = (std::uint64_t{entropy()} << 32) ^ entropy();
  std::string suffix;
  for (int i = 0; i < 16; ++i, bits >>= 4) suffix.push_back(kDigits[bits & 0xF]);
  return suffix;
}

}  // namespace

TempDir TempDir::create(std::string_view prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device entropy;
  std::error_code error;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = base / (std::string(prefix) + "-" + unique_suffix(entropy));
    // create_directory answers false without an error when the name is taken: try another.
    if (std::filesystem::create_directory(candidate, error)) return TempDir(std::move(candidate));
    if (error) break;
  }
  if (!error) error = std::make_error_code(std::errc::file_exists);
  throw std::filesystem::filesystem_error("cannot create a temporary directory", base, error);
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
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace zell::platform
