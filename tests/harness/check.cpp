/*
 * Produces the text that failure messages are made of: escaped, quoted values and source places
 * shortened to the source tree. Paths are converted to UTF-8 and then go through the same escaping
 * as plain text.
 */
#include "harness/check.h"

#include <cstdio>

namespace zell::test {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Whether `text` starts with `prefix`, taking `/` and `\\` for the same separator.
bool starts_with_path(std::string_view text, std::string_view prefix) {
  // An empty prefix counts as no match, so it cannot end the search in source_relative() before
  // the other prefix is tried. The length test keeps text[i] in range.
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
  for (const std::string_view prefix : {std::string_view(ZELL_SOURCE_DIR),
                                        std::string_view(ZELL_SOURCE_DIR_FROM_BUILD)}) {
    if (starts_with_path(file, prefix)) return file.substr(prefix.size());
  }
  return file;
}

std::string Failure::where() const {
  return std::string(source_relative(location_.file_name())) + ":" +
         std::to_string(location_.line()) + ":" + std::to_string(location_.column());
}

std::string quoted(const std::filesystem::path& path) {
  // The view passed on points into this local string, which lives until quoted() has built its own
  // copy.
  const auto utf8 = path.u8string();
  return quoted(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

}  // namespace zell::test
