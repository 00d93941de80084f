// Text helpers of the command-line parser: UTF-8 checks, lossy and quoted forms of argument
// words, and the conversions between a native argument and the parser's byte strings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zell::cli {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// `text` between double quotes, with `"`, `\` and control characters escaped and each byte of an
// invalid sequence written as \xNN.
std::string debug_quoted(std::string_view text);

// A path in the quoted form of `debug_quoted`.
std::string debug_quoted_path(const std::filesystem::path& path);

// Arguments reach the parser as byte strings. On POSIX they are the bytes the process received.
// On Windows, the tool converts each wide argument with `argument_from_wide`: valid UTF-16 becomes
// UTF-8, and an unpaired surrogate is kept in the generalised form (WTF-8), which the parser
// treats as invalid UTF-8 for text but turns back into the exact wide path for path values.
std::string argument_from_wide(std::wstring_view wide);

// The path named by an argument word: its bytes where paths are byte strings, the wide string
// that the word encodes (see `argument_from_wide`) where they are wide. None when the word cannot
// name a path on this platform.
std::optional<std::filesystem::path> path_from_argument(std::string_view word);

}  // namespace zell::cli
