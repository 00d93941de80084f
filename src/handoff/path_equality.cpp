/*
 * Compares two paths as sequences of components, without touching the file system. split cuts a
 * path into prefix, root, leading dot and body; under Windows rules parse_windows_prefix first
 * recognises the prefix, which also settles which separators count. equal_by_components compares
 * those parts and then pulls components from both bodies in step until they differ or end. The
 * parsed pieces are views into the caller's text, so that text must outlive the comparison.
 */
#include "handoff/path_equality.h"

#include <cstddef>
#include <optional>

namespace zell::handoff {

namespace {

enum class PrefixKind { none, verbatim, verbatim_unc, verbatim_disk, device_ns, unc, disk };

template <class C>
struct Prefix {
  PrefixKind kind = PrefixKind::none;
  std::basic_string_view<C> first;   // verbatim name, UNC server, device name
  std::basic_string_view<C> second;  // UNC share
  C drive = 0;                       // upper-case drive letter

  bool is_verbatim() const {
    return kind == PrefixKind::verbatim || kind == PrefixKind::verbatim_unc ||
           kind == PrefixKind::verbatim_disk;
  }
  // UNC and device prefixes imply a root, so `\\server\share` and `\\server\share\` name the
  // same directory. Verbatim paths are taken literally: their root is only one that is written.
  bool has_implicit_root() const {
    return kind == PrefixKind::unc || kind == PrefixKind::device_ns;
  }

  // Fields that a kind does not use keep their defaults, so one comparison serves each kind. The
  // kinds must match too: `\\?\C:\a` and `C:\a` are unequal.
  friend bool operator==(const Prefix& x, const Prefix& y) {
    return x.kind == y.kind && x.first == y.first && x.second == y.second && x.drive == y.drive;
  }
};

template <class C>
constexpr C ascii_upper(C c) {
  return (c >= C('a') && c <= C('z')) ? C(c - C('a') + C('A')) : c;
}

template <class C>
constexpr bool is_ascii_alpha(C c) {
  return (c >= C('a') && c <= C('z')) || (c >= C('A') && c <= C('Z'));
}

// The next component up to a separator, and the text after that separator.
template <class C>
std::basic_string_view<C> take_component(std::basic_string_view<C>& rest, bool backslash_only) {
  std::size_t i = 0;
  while (i < rest.size() && !(rest[i] == C('\\') || (!backslash_only && rest[i] == C('/')))) ++i;
  const auto component = rest.substr(0, i);
  // Drops one separator along with the component, so a doubled separator yields an empty component
  // on the next call; `\\srv\\share` thus has an empty share and is not UNC.
  rest.remove_prefix(i < rest.size() ? i + 1 : i);
  return component;
}

// Parses a Windows prefix and returns it with the number of characters it spans.
template <class C>
std::pair<Prefix<C>, std::size_t> parse_windows_prefix(std::basic_string_view<C> path) {
  using sv = std::basic_string_view<C>;
  Prefix<C> prefix;
  const auto is_sep = [](C c) { return c == C('\\') || c == C('/'); };

  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    // A verbatim prefix is only one written with backslashes.
    const bool literal_verbatim = path.size() >= 4 && path[0] == C('\\') && path[1] == C('\\') &&
                                  path[2] == C('?') && path[3] == C('\\');
    if (literal_verbatim) {
      sv rest = path.substr(4);
      if (rest.size() >= 4 && rest[0] == C('U') && rest[1] == C('N') && rest[2] == C('C') &&
          rest[3] == C('\\')) {
        rest.remove_prefix(4);
        prefix.kind = PrefixKind::verbatim_unc;
        prefix.first = take_component(rest, true);
        prefix.second = take_component(rest, true);
        // The 8 covers `\\?\UNC\`. For `\\?\UNC\srv\share\x` the length is 8 + 3 + 1 + 5 = 17,
        // which leaves `\x`, so split sees a written root. With an empty share, the separator
        // after the server is not counted.
        const std::size_t len =
            8 + prefix.first.size() + (prefix.second.empty() ? 0 : 1 + prefix.second.size());
        return {prefix, len};
      }
      // Only the backslash ends the name, so `\\?\C:/a` gives the four-character name `C:/a` and a
      // plain verbatim prefix, not a disk.
      sv name = take_component(rest, true);
      if (name.size() == 2 && is_ascii_alpha(name[0]) && name[1] == C(':')) {
        prefix.kind = PrefixKind::verbatim_disk;
        prefix.drive = ascii_upper(name[0]);
        return {prefix, 6};
      }
      prefix.kind = PrefixKind::verbatim;
      prefix.first = name;
      return {prefix, 4 + name.size()};
    }
    sv rest = path.substr(2);
    if (rest.size() >= 2 && rest[0] == C('.') && is_sep(rest[1])) {
      rest.remove_prefix(2);
      prefix.kind = PrefixKind::device_ns;
      prefix.first = take_component(rest, false);
      return {prefix, 4 + prefix.first.size()};
    }
    const sv server = take_component(rest, false);
    const sv share = take_component(rest, false);
    if (!server.empty() && !share.empty()) {
      prefix.kind = PrefixKind::unc;
      prefix.first = server;
      prefix.second = share;
      return {prefix, 2 + server.size() + 1 + share.size()};
    }
    // Without both server and share there is no prefix: `\\srv` is then read as a root followed by
    // `srv`, which makes it equal to `\srv`.
    return {prefix, 0};
  }
  if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == C(':')) {
    prefix.kind = PrefixKind::disk;
    prefix.drive = ascii_upper(path[0]);
    return {prefix, 2};
  }
  return {prefix, 0};
}

// A path split into its prefix, root, leading `.`, and the body that holds the other components.
template <class C>
struct Split {
  Prefix<C> prefix;
  bool root = false;
  bool leading_cur_dir = false;
  bool backslash_only = false;  // only `\` separates (verbatim paths)
  bool posix = false;
  std::basic_string_view<C> body;

  bool is_sep(C c) const {
    if (posix) return c == C('/');
    return c == C('\\') || (!backslash_only && c == C('/'));
  }

  // The next component of the body that counts, or nothing at the end.
  std::optional<std::basic_string_view<C>> next() {
    while (!body.empty()) {
      std::size_t i = 0;
      while (i < body.size() && !is_sep(body[i])) ++i;
      const auto component = body.substr(0, i);
      // Consumes the body, so a Split can be walked only once. `a//b/` yields a, then an empty
      // component that is skipped, then b, then nothing.
      body.remove_prefix(i < body.size() ? i + 1 : i);
      if (component.empty()) continue;
      // In verbatim paths `.` is a name like any other.
      if (component.size() == 1 && component[0] == C('.') && !prefix.is_verbatim()) continue;
      return component;
    }
    return std::nullopt;
  }
};

template <class C>
Split<C> split(std::basic_string_view<C> path, bool windows) {
  Split<C> s;
  s.posix = !windows;
  std::size_t prefix_len = 0;
  if (windows) {
    auto [prefix, len] = parse_windows_prefix(path);
    s.prefix = prefix;
    prefix_len = len < path.size() ? len : path.size();
    // Must be set before is_sep is used below, since it decides whether `/` can mark the root.
    s.backslash_only = prefix.is_verbatim();
  }
  auto rest = path.substr(prefix_len);
  // `C:\a` has a root and `C:a` has none, so the two differ. Further separators stay in the body,
  // where next skips them as empty components.
  if (!rest.empty() && s.is_sep(rest[0])) {
    s.root = true;
    rest.remove_prefix(1);
  } else if (s.prefix.has_implicit_root()) {
    s.root = true;
  } else if (s.prefix.kind == PrefixKind::none && !rest.empty() && rest[0] == C('.') &&
             (rest.size() == 1 || s.is_sep(rest[1]))) {
    // `./a` sets this flag and `a` does not, so they differ, while the dot in `a/./b` is dropped
    // later by next. After a disk prefix, as in `C:.`, the dot is not recorded.
    s.leading_cur_dir = true;
    rest.remove_prefix(1);
  }
  s.body = rest;
  return s;
}

template <class C>
bool equal_by_components(std::basic_string_view<C> a, std::basic_string_view<C> b, bool windows) {
  // Equal text splits equally, so parsing can be skipped.
  if (a == b) return true;
  auto x = split(a, windows);
  auto y = split(b, windows);
  if (!(x.prefix == y.prefix) || x.root != y.root || x.leading_cur_dir != y.leading_cur_dir) return false;
  for (;;) {
    const auto cx = x.next();
    const auto cy = y.next();
    // Equal only if both run out together: `a/b` against `a` ends here with false.
    if (!cx || !cy) return !cx && !cy;
    if (*cx != *cy) return false;
  }
}

}  // namespace

template <class CharT>
bool windows_paths_equal(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) noexcept {
  return equal_by_components(a, b, true);
}

template <class CharT>
bool posix_paths_equal(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) noexcept {
  return equal_by_components(a, b, false);
}

// The templates are defined in this source file and the header declares these instantiations
// extern, so another character type needs its own line in both places.
template bool windows_paths_equal<char>(std::string_view, std::string_view) noexcept;
template bool windows_paths_equal<wchar_t>(std::wstring_view, std::wstring_view) noexcept;
template bool posix_paths_equal<char>(std::string_view, std::string_view) noexcept;
template bool posix_paths_equal<wchar_t>(std::wstring_view, std::wstring_view) noexcept;

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  using view = std::basic_string_view<std::filesystem::path::value_type>;
#ifdef _WIN32
  return windows_paths_equal(view(a.native()), view(b.native()));
#else
  return posix_paths_equal(view(a.native()), view(b.native()));
#endif
}

}  // namespace zell::handoff
