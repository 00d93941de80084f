#include "support/text.h"

#include <string>

namespace zell::test {

namespace {

bool continues_sequence(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string excerpt(std::string_view text) {
  // Room for the marker too: a text that is only a little longer than head and tail together
  // is quoted whole.
  if (text.size() <= kExcerptHead + kExcerptTail + 64) return std::string(text);
  std::size_t head = kExcerptHead;
  while (head > 0 && continues_sequence(text[head])) --head;
  std::size_t tail = text.size() - kExcerptTail;
  while (tail < text.size() && continues_sequence(text[tail])) ++tail;
  return std::string(text.substr(0, head)) + "\n[\u2026 " + std::to_string(tail - head) +
         " bytes omitted \u2026]\n" + std::string(text.substr(tail));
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
