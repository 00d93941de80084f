/*
 * Decodes, encodes and checks UTF-8 one sequence at a time. decode_utf8 holds the validity rules;
 * the validator and the lossy copy walk the text by adding the length it returns, which is at
 * least one even for invalid input, so their loops end. append_utf8 is the reverse step and does
 * not check the range of its argument.
 */
#include "text/utf8.h"

namespace zell::text {

Decoded decode_utf8(std::string_view text, std::size_t at, Surrogates surrogates,
                    InvalidSpan span) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return {};  // a continuation byte, C0, C1 or F5 to FF: never a lead
  }
  // The second byte's range is narrower after the leads that could otherwise start an overlong
  // form (E0, F0), a code point above U+10FFFF (F4) or a surrogate (ED).
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (lead == 0xED && surrogates == Surrogates::rejected) high = 0x9F;
  const auto second_in_range = [&] { return byte(1) >= low && byte(1) <= high; };
  // Each continuation byte adds six bits: for F0 9F 98 80 the code goes from 0 to 0x1F, 0x7D8 and
  // then 0x1F600.
  std::size_t k = 1;
  for (; k < length && at + k < text.size(); ++k) {
    if ((byte(k) & 0xC0) != 0x80) break;
    // Stopping here leaves k at 1, so only the lead is consumed and the next byte is decoded
    // afresh. With the other span the loop reads on, and the same range test rejects the sequence
    // afterwards.
    if (k == 1 && span == InvalidSpan::maximal_subpart && !second_in_range()) break;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  // The count is tested first: in a truncated text byte(1) may lie past the end.
  if (k < length || !second_in_range()) return {0, k, false};
  return {code, length, true};
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_utf8(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.length));
    } else {
      // Three bytes may replace a single one, so the result can outgrow the input.
      out += kReplacementUtf8;
    }
    i += d.length;
  }
  return out;
}

}  // namespace zell::text
