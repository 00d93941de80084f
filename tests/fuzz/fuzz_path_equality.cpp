// Path equality under the Windows and the POSIX rules for any two paths (the input is split at its
// first NUL byte), in the narrow and the wide form:
//   - symmetric;
//   - reflexive through the rules: a path equals a respelling of itself that differs only in
//     spelling (separators written another way, `.` components, a trailing separator, the drive
//     letter's case), not only the identical text, which returns early;
//   - a respelling compares with any other path exactly as the path itself does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "handoff/path_equality.h"

namespace {

template <class C>
bool is_sep(C c, bool windows) {
  return c == C('/') || (windows && c == C('\\'));
}

// `path` spelled differently, naming the same path under the POSIX rules: each separator followed
// by a `.` component, and a trailing separator.
template <class C>
std::basic_string<C> posix_respelling(std::basic_string_view<C> path) {
  std::basic_string<C> out;
  for (const C c : path) {
    out += c;
    if (c == C('/')) out += {C('.'), C('/')};
  }
  if (!out.empty()) out += C('/');
  return out;
}

// The same under the Windows rules, where a path that starts with two separators (UNC, device
// and verbatim prefixes, in which `.` can be a name) is left alone: each separator after a drive
// prefix is followed by a `.` component and the other kind of separator, and the drive letter
// changes case.
template <class C>
std::basic_string<C> windows_respelling(std::basic_string_view<C> path) {
  if (path.size() >= 2 && is_sep(path[0], true) && is_sep(path[1], true)) {
    return std::basic_string<C>(path);
  }
  std::basic_string<C> out;
  std::size_t from = 0;
  const auto letter = path.empty() ? C(0) : path[0];
  const bool upper = letter >= C('A') && letter <= C('Z');
  const bool lower = letter >= C('a') && letter <= C('z');
  if (path.size() >= 2 && (upper || lower) && path[1] == C(':')) {
    out += upper ? C(letter - C('A') + C('a')) : C(letter - C('a') + C('A'));
    out += C(':');
    from = 2;
  }
  for (const C c : path.substr(from)) {
    out += c;
    if (is_sep(c, true)) out += {C('.'), c == C('/') ? C('\\') : C('/')};
  }
  return out;
}

template <class C>
void check(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  using zell::handoff::posix_paths_equal;
  using zell::handoff::windows_paths_equal;
  using view = std::basic_string_view<C>;
  if (windows_paths_equal(a, b) != windows_paths_equal(b, a)) std::abort();
  if (posix_paths_equal(a, b) != posix_paths_equal(b, a)) std::abort();

  const auto wa = windows_respelling(a);
  const auto pa = posix_respelling(a);
  if (!windows_paths_equal(a, view(wa)) || !windows_paths_equal(view(wa), a)) std::abort();
  if (!posix_paths_equal(a, view(pa)) || !posix_paths_equal(view(pa), a)) std::abort();
  if (windows_paths_equal(view(wa), b) != windows_paths_equal(a, b)) std::abort();
  if (posix_paths_equal(view(pa), b) != posix_paths_equal(a, b)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\0');
  const auto a = input.substr(0, cut);
  const auto b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  check(a, b);
  check(b, a);
  const std::wstring wa(a.begin(), a.end());
  const std::wstring wb(b.begin(), b.end());
  check(std::wstring_view(wa), std::wstring_view(wb));
  return 0;
}
