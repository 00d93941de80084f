// Text between double quotes, with what would not read well escaped. Two forms:
// - `quoted`, for messages: every byte below 0x80 that needs it is escaped and every other byte
//   is written as it is, whether or not it belongs to valid UTF-8;
// - `debug_quoted`, for debug renderings of parsed values: the same escapes, and each byte of an
//   invalid UTF-8 sequence written as \xNN, so that the rendering is always valid UTF-8.
// Both escape `"` and `\` with a backslash, write \n, \r, \t and \0 for those characters, and the
// other C0 controls and DEL as \u{N} (N in lower-case hex, without leading zeros).
//
// And the body of a JSON string (`json_string_body`), the text between its quotes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zell::text {

// A character with an escape of its own in some notation (a backslash escape, an XML entity).
struct CharEscape {
  char c;
  std::string_view escape;
};

// The escape `table` gives `c`, if it gives one.
std::optional<std::string_view> escape_in(std::span<const CharEscape> table, char c);

// Appends `\u{N}` for the character `code`, N in lower-case hex without leading zeros: how the
// forms below, and text shown on a terminal, write a control character.
void append_unicode_escape(std::string& out, char32_t code);

std::string quoted(std::string_view text);

// The path's UTF-8 text in the form of `quoted` (so each backslash doubled).
std::string quoted(const std::filesystem::path& path);

std::string debug_quoted(std::string_view text);

// The path's bytes (see path_bytes) in the form of `debug_quoted`.
std::string debug_quoted_path(const std::filesystem::path& path);

// What becomes of invalid UTF-8 in a JSON string: replaced by U+FFFD, one for each maximal
// subpart (a JSON text must be UTF-8); or kept, byte for byte, for a fixture that must hold it.
enum class InvalidUtf8 { replace, keep };

// `text` as the body of a JSON string, written as JSON writers commonly write it: `"` and `\`
// escaped with a backslash, \b, \f, \n, \r and \t for those, the other C0 controls as \u00NN
// (lower-case hex), and everything else (DEL, every character from U+0080) as it is.
std::string json_string_body(std::string_view text, InvalidUtf8 invalid = InvalidUtf8::replace);

// The whole JSON string: `json_string_body(text)` between double quotes.
std::string json_string(std::string_view text);

}  // namespace zell::text
