#include "support/text.h"

#include <cstdint>
#include <type_traits>

namespace zell::test {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 with unpaired surrogates as U+FFFD.
template <class Char>
std::string lossy_utf16(std::basic_string_view<Char> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = static_cast<std::uint16_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      const char32_t low = static_cast<std::uint16_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t end = i + 1;
    bool complete = length != 0;
    for (std::size_t k = 1; complete && k < length; ++k, ++end) {
      const bool in_range = end < bytes.size() && byte(end) >= (k == 1 ? low : 0x80) &&
                            byte(end) <= (k == 1 ? high : 0xBF);
      if (!in_range) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i = end;
  }
  return out;
}

namespace {

template <class Char>
std::string native_text(std::basic_string_view<Char> native) {
  if constexpr (std::is_same_v<Char, char>) {
    return lossy_text(native);
  } else {
    return lossy_utf16(native);
  }
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  using Char = std::filesystem::path::value_type;
  return native_text(std::basic_string_view<Char>(path.native()));
}

std::string json_string_body(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace zell::test
