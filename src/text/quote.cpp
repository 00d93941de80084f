#include "text/quote.h"

#include "text/path.h"
#include "text/utf8.h"

namespace zell::text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The characters with an escape of their own in the quoted forms.
constexpr CharEscape kEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},
                                   {'\r', "\\r"}, {'\t', "\\t"}, {'\0', "\\0"}};

// And in a JSON string.
constexpr CharEscape kJsonEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
                                       {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};

// Appends `c` (below 0x80), escaped where it needs to be.
void append_ascii(std::string& out, unsigned char c) {
  // The table comes first, so that newline, tab and NUL get their short escapes before the control
  // range below can claim them.
  if (const auto escape = escape_in(kEscapes, static_cast<char>(c))) {
    out += *escape;
  } else if (c < 0x20 || c == 0x7F) {
    append_unicode_escape(out, c);
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

std::optional<std::string_view> escape_in(std::span<const CharEscape> table, char c) {
  for (const CharEscape& e : table) {
    if (e.c == c) return e.escape;
  }
  return std::nullopt;
}

void append_unicode_escape(std::string& out, char32_t code) {
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = kHex[code & 0xF];
    code >>= 4;
  } while (code != 0);
  out += "\\u{";
  while (n != 0) out += digits[--n];
  out += '}';
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Going byte by byte is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
    // above and cannot be mistaken for a quote or backslash.
    if (byte < 0x80) {
      append_ascii(out, byte);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string quoted(const std::filesystem::path& path) {
  // Kept in a local because the view on the next line points into its buffer.
  const auto utf8 = path.u8string();
  return quoted(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (!d.valid) {
      for (std::size_t k = i; k < i + d.length; ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    } else if (d.code < 0x80) {
      append_ascii(out, static_cast<unsigned char>(d.code));
    } else {
      out.append(text.substr(i, d.length));
    }
    // The only step forward in this loop, so d.length must be at least 1 even for an invalid
    // sequence.
    i += d.length;
  }
  out += '"';
  return out;
}

std::string debug_quoted_path(const std::filesystem::path& path) {
  return debug_quoted(path_bytes(path));
}

std::string json_string_body(std::string_view text, InvalidUtf8 invalid) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const Decoded d = decode_utf8(text, i);
      // Under keep, an invalid sequence is copied through the same branch as a valid one;
      // otherwise one U+FFFD replaces all d.length bytes.
      if (d.valid || invalid == InvalidUtf8::keep) {
        out.append(text.substr(i, d.length));
      } else {
        out += kReplacementUtf8;
      }
      i += d.length;
      continue;
    }
    if (const auto escape = escape_in(kJsonEscapes, static_cast<char>(byte))) {
      out += *escape;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += static_cast<char>(byte);
    }
    ++i;
  }
  return out;
}

std::string json_string(std::string_view text) {
  return '"' + json_string_body(text) + '"';
}

}  // namespace zell::text
