/*
 * Converts paths to bytes and back, and to text for display, choosing at compile time between char
 * and wide native strings. Each public function hands its work to one template helper. The byte
 * forms are meant for going back to a path, while the text form replaces what is invalid and so
 * may no longer name the same file.
 */
#include "text/path.h"

#include <type_traits>

#include "text/utf16.h"
#include "text/utf8.h"

namespace zell::text {

namespace {

// The functions below are templates on the native string type, so that only the branch of this
// platform's type is compiled.
template <class Native>
constexpr bool kNarrow = std::is_same_v<typename Native::value_type, char>;

using Native = std::filesystem::path::string_type;

template <class String>
std::string bytes_of(const String& native) {
  if constexpr (kNarrow<String>) {
    return native;
  } else {
    return wtf8_from_wide(native);
  }
}

template <class String>
std::optional<String> native_from_bytes(std::string_view bytes) {
  if constexpr (kNarrow<String>) {
    return String(bytes);
  } else {
    auto wide = utf16_from_wtf8(bytes);
    // Only wide platforms can refuse the bytes; the char branch takes them all.
    if (!wide) return std::nullopt;
    // Copied unit by unit because char16_t and wchar_t are distinct types, even at equal width.
    return String(wide->begin(), wide->end());
  }
}

template <class String>
std::string text_of(const String& native) {
  if constexpr (kNarrow<String>) {
    return lossy_utf8(native);
  } else {
    return utf8_from_utf16(std::u16string(native.begin(), native.end()));
  }
}

}  // namespace

std::string path_bytes(const std::filesystem::path& path) { return bytes_of(path.native()); }

std::optional<std::filesystem::path> path_from_bytes(std::string_view bytes) {
  auto native = native_from_bytes<Native>(bytes);
  if (!native) return std::nullopt;
  return std::filesystem::path(std::move(*native));
}

std::string path_text(const std::filesystem::path& path) { return text_of(path.native()); }

}  // namespace zell::text
