/*
 * Converts between argument bytes, native paths and printable text. decode() and append_utf8() are
 * the two halves the rest builds on: one reads a code point and moves the index on, the other
 * writes one. Wide arguments become UTF-8 in argument_from_wide(), with unpaired surrogates kept
 * in a generalised three-byte form, and path_from_argument() can turn that form back into the same
 * wide units. Validation, lossy conversion and quoting treat encoded surrogates as invalid.
 */
#include "cli/text.h"

#include <cstdint>
#include <type_traits>

namespace zell::cli {

namespace {

// Lies above 0x10FFFF, the largest code point, so it cannot be mistaken for a decoded one.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one sequence at `text[i]`. Returns the code point and advances `i`, or returns
// kInvalid and advances past the longest invalid prefix (at least one byte). With
// `allow_surrogates`, encoded surrogates (the generalised form) decode as code points.
char32_t decode(std::string_view text, std::size_t& i, bool allow_surrogates = false) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  // C0 and C1 could start only overlong forms, F5 and above would exceed 0x10FFFF, and 80 to BF
  // are continuation bytes. All of these fall to the last branch and are skipped one at a time.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return kInvalid;
  }
  // k counts the bytes accepted so far, and a failure skips exactly those. In E2 82 41 the loop
  // stops at k = 2, so the next call starts at 41 and the letter A is not lost. The full sequence
  // E2 82 AC builds 0x2, 0x82 and then 0x20AC.
  std::size_t k = 1;
  for (; k < length; ++k) {
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) break;
    code = (code << 6) | (byte(i + k) & 0x3F);
    // Reject as soon as the prefix can no longer be valid (overlong, surrogate, too large).
    if (k == 1) {
      const unsigned char second = byte(i + 1);
      // Breaking at k = 1 skips the lead byte alone. Without allow_surrogates, ED A0 80 therefore
      // counts as three invalid pieces and not one.
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90) ||
          (lead == 0xF4 && second > 0x8F) || (lead == 0xED && second > 0x9F && !allow_surrogates)) {
        break;
      }
    }
  }
  if (k < length || code < min) {
    i += k;
    return kInvalid;
  }
  i += length;
  return code;
}

// Surrogates are encoded like other code points, in three bytes, which the wide conversions need
// to keep unpaired ones. Callers must pass at most 0x10FFFF.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The bytes of a native path string: itself where paths are byte strings, else its UTF-8 (WTF-8)
// form. A template, so that only the branch of this platform's string type is compiled.
template <class Native>
std::string native_bytes(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return native;
  } else {
    std::string out;
    for (std::size_t i = 0; i < native.size(); ++i) {
      char32_t unit = static_cast<char32_t>(native[i]);
      // A high unit followed by a low one forms a single code point: D83D DE00 gives 0x10000 +
      // 0xF400 + 0x200 = 0x1F600. An unpaired unit is passed on as it is.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < native.size()) {
        const auto low = static_cast<char32_t>(native[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      append_utf8(out, unit);
    }
    return out;
  }
}

// The path an argument word names (see `path_from_argument`).
template <class Native>
std::optional<std::filesystem::path> native_path(std::string_view word) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    // Where paths are byte strings the word is taken verbatim, without a UTF-8 check.
    return std::filesystem::path(Native(word));
  } else {
    Native wide;
    wide.reserve(word.size());
    for (std::size_t i = 0; i < word.size();) {
      const char32_t code = decode(word, i, /*allow_surrogates=*/true);
      if (code == kInvalid) return std::nullopt;
      // The reverse of the pairing in native_bytes(): 0x1F600 less 0x10000 is 0xF600, whose upper
      // bits give D83D and whose lower ten give DE00. With four-byte units the code point is
      // stored whole.
      if (code >= 0x10000 && sizeof(typename Native::value_type) == 2) {
        wide += static_cast<typename Native::value_type>(0xD800 + ((code - 0x10000) >> 10));
        wide += static_cast<typename Native::value_type>(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        wide += static_cast<typename Native::value_type>(code);
      }
    }
    return std::filesystem::path(std::move(wide));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (decode(text, i) == kInvalid) {
      return false;
    }
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // Each invalid piece becomes one U+FFFD, while valid sequences are copied byte for byte.
    if (decode(text, i) == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t code = decode(text, i);
    if (code == kInvalid) {
      // Every byte of the invalid piece is shown, so the quoted text loses nothing.
      for (std::size_t k = start; k < i; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    } else if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == 0) {
      // Zero and the named escapes must be tested before the general control range, which would
      // also match them.
      out += "\\0";
    } else if (code < 0x20 || code == 0x7F) {
      out += "\\u{";
      if (code >= 0x10) out += kHex[code >> 4];
      out += kHex[code & 0xF];
      out += '}';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string debug_quoted_path(const std::filesystem::path& path) {
  // On platforms with wide paths an unpaired surrogate shows up as three \x escapes, since
  // debug_quoted() does not accept its encoded form.
  return debug_quoted(native_bytes(path.native()));
}

std::string argument_from_wide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    auto unit = static_cast<char32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      // Clears the upper bits in case a signed 16-bit wchar_t was sign-extended; the range tests
      // below would fail otherwise.
      unit &= 0xFFFF;
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
        const auto low = static_cast<char32_t>(wide[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    // Values beyond Unicode can occur where wchar_t has more than 16 bits, and append_utf8() could
    // not encode them.
    append_utf8(out, unit > 0x10FFFF ? U'\uFFFD' : unit);
  }
  return out;
}

std::optional<std::filesystem::path> path_from_argument(std::string_view word) {
  return native_path<std::filesystem::path::string_type>(word);
}

}  // namespace zell::cli
