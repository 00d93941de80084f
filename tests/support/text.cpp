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
  const std::size_t head = utf8_head(text, kExcerptHead).size();
  std::size_t tail = text.size() - kExcerptTail;
  while (tail < text.size() && continues_sequence(text[tail])) ++tail;
  return std::string(text.substr(0, head)) + "\n[\u2026 " + std::to_string(tail - head) +
         " bytes omitted \u2026]\n" + std::string(text.substr(tail));
}

std::string_view utf8_head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  while (limit > 0 && continues_sequence(text[limit])) --limit;
  return text.substr(0, limit);
}

}  // namespace zell::test
