// UTF-8 text to and from paths. Paths built from std::string would take the system's narrow
// code page on Windows; everything the tool reads or prints is UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zell::tool {

inline std::filesystem::path path_from_utf8(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string utf8_of(const std::filesystem::path& p) {
  const auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace zell::tool
