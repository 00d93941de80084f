// UTF-8 and its generalised form WTF-8 (which also encodes the surrogates U+D800 to U+DFFF, so
// that a UTF-16 string with unpaired surrogates survives a round trip): decoding one sequence,
// encoding one code point, validation and lossy decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zell::text {

// U+FFFD, which stands for what could not be decoded, and its UTF-8 bytes.
inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Whether an encoded surrogate is a code point (WTF-8) or an invalid sequence (UTF-8).
enum class Surrogates { rejected, accepted };

// What one invalid sequence spans, and so what one U+FFFD replaces:
// - maximal_subpart: the longest start of the sequence that could still have become valid
//   ("\xE0\x80\xAF" is three invalid sequences of one byte, since no valid sequence starts E0 80);
// - lead_and_continuations: the lead byte and the continuation bytes that follow it, up to the
//   length its lead announces ("\xE0\x80\xAF" is one).
enum class InvalidSpan { maximal_subpart, lead_and_continuations };

struct Decoded {
  char32_t code = 0;        // the code point; 0 when not `valid`
  std::size_t length = 1;   // bytes read: the sequence, or the invalid span (at least one byte)
  bool valid = false;
};

// The sequence that starts at `text[at]` (`at` < text.size()). Overlong forms, code points above
// U+10FFFF, truncated sequences and stray continuation bytes are invalid; surrogates as
// `surrogates` says.
Decoded decode_utf8(std::string_view text, std::size_t at,
                    Surrogates surrogates = Surrogates::rejected,
                    InvalidSpan span = InvalidSpan::maximal_subpart);

// Appends the encoding of `code` (at most U+10FFFF); a surrogate gets its WTF-8 form.
void append_utf8(std::string& out, char32_t code);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with each invalid sequence (each maximal subpart) replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace zell::text
