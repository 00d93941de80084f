// Turning bytes and paths into text for checks and fixture files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "text/path.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace zell::test {

// `bytes` decoded as UTF-8, each invalid sequence (each maximal ill-formed subpart) replaced by
// U+FFFD.
inline std::string lossy_text(std::string_view bytes) { return text::lossy_utf8(bytes); }

// How much of each end of a stream a message quotes.
inline constexpr std::size_t kExcerptHead = 4096;
inline constexpr std::size_t kExcerptTail = 4096;

// `text` as a message quotes it: whole when it is short; otherwise its first kExcerptHead and
// last kExcerptTail bytes (never cutting a UTF-8 sequence) with "\n[… N bytes omitted …]\n"
// between them.
std::string excerpt(std::string_view text);

// At most the first `limit` bytes of `text`, never cutting a UTF-8 sequence.
std::string_view utf8_head(std::string_view text, std::size_t limit);

// The path as UTF-8 text; parts that are not valid text become U+FFFD.
using text::path_text;

// `text` ready to stand between the double quotes of a JSON string; bytes that are not UTF-8 are
// kept as they are, so that a fixture can hold them.
inline std::string json_string_body(std::string_view text) {
  return text::json_string_body(text, text::InvalidUtf8::keep);
}

}  // namespace zell::test
