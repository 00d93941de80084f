/*
 * Converts between UTF-16 or wide strings and bytes, one code point at a time, through decode_utf8
 * and append_utf8. Towards UTF-16, a loop decodes at an index, emits one or two units and advances
 * by the decoded length; the other way, surrogate pairs are joined before encoding. The functions
 * share no state and differ in how they treat invalid bytes and unpaired surrogates.
 */
#include "text/utf16.h"

namespace zell::text {

namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten,
    // 0x200, give DE00.
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (code >> 10));
    out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
  }
}

// UTF-16 to bytes, pairs joined; an unpaired surrogate is kept (WTF-8) or replaced (UTF-8).
std::string from_utf16(std::u16string_view utf16, bool keep_unpaired) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = utf16[i];
    // The bound is tested before the next unit is read, so a high surrogate at the end counts as
    // unpaired.
    if (is_high_surrogate(unit) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00);
      ++i;
    } else if (!keep_unpaired && unit >= 0xD800 && unit <= 0xDFFF) {
      unit = kReplacement;
    }
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace

std::u16string utf16_from_utf8(std::string_view utf8, InvalidSpan span, Surrogates surrogates) {
  std::u16string out;
  // A step never emits more units than it reads bytes, so this capacity is enough.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded d = decode_utf8(utf8, i, surrogates, span);
    append_utf16(out, d.valid ? d.code : kReplacement);
    i += d.length;
  }
  return out;
}

std::string utf8_from_utf16(std::u16string_view utf16) { return from_utf16(utf16, false); }

std::string wtf8_from_utf16(std::u16string_view utf16) { return from_utf16(utf16, true); }

std::optional<std::u16string> utf16_from_wtf8(std::string_view wtf8) {
  std::u16string out;
  out.reserve(wtf8.size());
  for (std::size_t i = 0; i < wtf8.size();) {
    const Decoded d = decode_utf8(wtf8, i, Surrogates::accepted);
    if (!d.valid) return std::nullopt;
    append_utf16(out, d.code);
    i += d.length;
  }
  return out;
}

std::string wtf8_from_wide(std::wstring_view wide) {
  if constexpr (sizeof(wchar_t) == 2) {
    return wtf8_from_utf16(std::u16string(wide.begin(), wide.end()));
  } else {
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t unit : wide) {
      // A negative wchar_t becomes a huge value here, so the range test below catches it too.
      const auto code = static_cast<char32_t>(unit);
      append_utf8(out, code > 0x10FFFF ? kReplacement : code);
    }
    return out;
  }
}

}  // namespace zell::text
