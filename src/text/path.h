// The bytes and the text of a path. Paths are byte strings on POSIX and UTF-16 on Windows; the
// tool and the suite hold them as bytes, WTF-8 where the native form is wide.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zell::text {

// The bytes of a path: its own where paths are byte strings, else the WTF-8 form of its wide
// string (see wtf8_from_utf16).
std::string path_bytes(const std::filesystem::path& path);

// The path that `bytes` name: themselves where paths are byte strings, else the wide string that
// they encode in WTF-8. None when they cannot name a path on this platform.
std::optional<std::filesystem::path> path_from_bytes(std::string_view bytes);

// The path as UTF-8 text; parts that are not valid text become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zell::text
