// UTF-16 (and the platform's wide strings) to and from UTF-8 and WTF-8. The Windows layer talks
// to the system in UTF-16; the tool and the suite hold text as UTF-8 bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace zell::text {

// UTF-8 to UTF-16; each invalid sequence, as `span` delimits it, becomes U+FFFD. With
// Surrogates::accepted the input is WTF-8: an encoded surrogate becomes that unit again.
std::u16string utf16_from_utf8(std::string_view utf8,
                               InvalidSpan span = InvalidSpan::maximal_subpart,
                               Surrogates surrogates = Surrogates::rejected);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view utf16);

// UTF-16 to WTF-8: valid UTF-16 becomes UTF-8, and an unpaired surrogate keeps its own code point
// in the generalised form, so that utf16_from_wtf8 gives back the exact string.
std::string wtf8_from_utf16(std::u16string_view utf16);

// WTF-8 to UTF-16, exactly; none when `wtf8` holds an invalid sequence.
std::optional<std::u16string> utf16_from_wtf8(std::string_view wtf8);

// A wide string to WTF-8: as wtf8_from_utf16 where wchar_t is a UTF-16 unit; where it holds a
// whole code point, each unit is encoded as it is and one above U+10FFFF becomes U+FFFD.
std::string wtf8_from_wide(std::wstring_view wide);

}  // namespace zell::text
