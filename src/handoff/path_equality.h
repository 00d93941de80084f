#pragma once

#include <filesystem>
#include <string_view>

namespace zell::handoff {

// Path equality compares component sequences, not text. Repeated and trailing separators and `.`
// components are ignored, except a `.` at the very start of a relative path; `..` is kept as it
// stands (a/b/../c and a/c differ). Normal components compare exactly, case-sensitively.
//
// Windows rules add: backslash and forward slash both separate, except after a verbatim `\\?\`
// prefix, where only the backslash does; a prefix compares by its kind and parsed parts (a drive
// letter without regard to case; UNC server and share, verbatim and device names exactly).
template <class CharT>
bool windows_paths_equal(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) noexcept;

// POSIX rules: `/` is the only separator and there are no prefixes.
template <class CharT>
bool posix_paths_equal(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) noexcept;

extern template bool windows_paths_equal<char>(std::string_view, std::string_view) noexcept;
extern template bool windows_paths_equal<wchar_t>(std::wstring_view, std::wstring_view) noexcept;
extern template bool posix_paths_equal<char>(std::string_view, std::string_view) noexcept;
extern template bool posix_paths_equal<wchar_t>(std::wstring_view, std::wstring_view) noexcept;

// Equality under the rules of the platform this is built for.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace zell::handoff
