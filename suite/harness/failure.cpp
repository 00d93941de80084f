#include "harness/failure.h"

namespace zell::harness {

namespace {

// Whether `text` starts with `prefix`, taking `/` and `\\` for the same separator.
bool starts_with_path(std::string_view text, std::string_view prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i] == '\\' ? '/' : text[i];
    const char b = prefix[i] == '\\' ? '/' : prefix[i];
    if (a != b) return false;
  }
  return true;
}

}  // namespace

std::string_view source_relative(std::string_view file) noexcept {
  // Both end with a separator; the second is empty when the trees are the same directory.
  for (const std::string_view prefix :
       {std::string_view(ZELL_SOURCE_DIR), std::string_view(ZELL_SOURCE_DIR_FROM_BUILD)}) {
    if (starts_with_path(file, prefix)) return file.substr(prefix.size());
  }
  return file;
}

std::string Failure::where() const {
  return std::string(source_relative(location_.file_name())) + ":" +
         std::to_string(location_.line()) + ":" + std::to_string(location_.column());
}

}  // namespace zell::harness
