// The text module: UTF-8 and WTF-8 decoding, UTF-16 conversions, the bytes and text of paths,
// the two quoted forms and the body of a JSON string.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/path.h"
#include "text/quote.h"
#include "text/utf16.h"
#include "text/utf8.h"

namespace zell::text {
namespace {

constexpr bool kNarrowPaths = std::is_same_v<std::filesystem::path::value_type, char>;

// The bytes of `s` as \xNN, for failure messages that must not print invalid text raw.
std::string hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x90\xa6", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xff", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong '/'
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
      // The edges of each length and of the ranges that are cut out.
      {"\xc2\x80", true},           // U+0080, the smallest two-byte form
      {"\xc1\xbf", false},          // U+007F, overlong
      {"\xe0\xa0\x80", true},       // U+0800, the smallest three-byte form
      {"\xe0\x9f\xbf", false},      // U+07FF, overlong
      {"\xed\x9f\xbf", true},       // U+D7FF, just below the surrogates
      {"\xed\xbf\xbf", false},      // U+DFFF, the last surrogate
      {"\xee\x80\x80", true},       // U+E000, just above them
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\xf0\x90\x80\x80", true},   // U+10000, the smallest four-byte form
      {"\xf0\x8f\xbf\xbf", false},  // U+FFFF, overlong
      {"\xf5\x80\x80\x80", false},  // a lead that no code point has
      {"\xf0\x9f\x90", false},      // truncated four-byte form
      {"a\xe2\x82" "b", false},     // truncated, then text
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << hex(c.text);
}

TEST(Utf8, DecodesOneSequenceAndSaysHowFarAnInvalidOneReaches) {
  using S = Surrogates;
  using I = InvalidSpan;
  struct Case {
    std::string bytes;
    Surrogates surrogates;
    InvalidSpan span;
    Decoded expected;
  };
  const std::vector<Case> cases = {
      {"A", S::rejected, I::maximal_subpart, {0x41, 1, true}},
      {"\xc3\xa9", S::rejected, I::maximal_subpart, {0xE9, 2, true}},
      {"\xf4\x8f\xbf\xbf", S::rejected, I::maximal_subpart, {0x10FFFF, 4, true}},
      {"\xf4\x90\x80\x80", S::rejected, I::maximal_subpart, {0, 1, false}},  // U+110000
      {"\xf4\x90\x80\x80", S::rejected, I::lead_and_continuations, {0, 4, false}},
      {"\xf4\x90\x80\x80", S::accepted, I::maximal_subpart, {0, 1, false}},
      {"\xed\xa0\x80", S::rejected, I::maximal_subpart, {0, 1, false}},
      {"\xed\xa0\x80", S::rejected, I::lead_and_continuations, {0, 3, false}},
      {"\xed\xa0\x80", S::accepted, I::maximal_subpart, {0xD800, 3, true}},
      {"\xed\xbf\xbf", S::accepted, I::lead_and_continuations, {0xDFFF, 3, true}},
      {"\xe0\x80\xaf", S::rejected, I::maximal_subpart, {0, 1, false}},  // overlong
      {"\xe0\x80\xaf", S::rejected, I::lead_and_continuations, {0, 3, false}},
      {"\xe2\x82", S::rejected, I::maximal_subpart, {0, 2, false}},  // truncated at the end
      {"\xe2\x82x", S::rejected, I::lead_and_continuations, {0, 2, false}},
      {"\xf0\x9f\x98", S::accepted, I::maximal_subpart, {0, 3, false}},
      {"\x80\x80", S::rejected, I::lead_and_continuations, {0, 1, false}},  // no lead
      {"\xc0\x80", S::accepted, I::lead_and_continuations, {0, 1, false}},
  };
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    const Decoded d = decode_utf8(c.bytes, 0, c.surrogates, c.span);
    EXPECT_EQ(d.valid, c.expected.valid) << "row " << row << ": " << hex(c.bytes);
    EXPECT_EQ(d.length, c.expected.length) << "row " << row << ": " << hex(c.bytes);
    if (c.expected.valid) {
      EXPECT_EQ(d.code, c.expected.code) << "row " << row;
    }
  }
  // Decoding starts where it is told to.
  const Decoded second = decode_utf8("a\xc3\xa9", 1);
  EXPECT_TRUE(second.valid);
  EXPECT_EQ(second.code, 0xE9u);
}

TEST(Utf8, EncodesEachLengthAndSurrogatesInTheGeneralisedForm) {
  struct Case {
    char32_t code;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {0x0, std::string(1, '\0')}, {0x7F, "\x7f"},          {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},         {0x800, "\xe0\xa0\x80"}, {0xD800, "\xed\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},    {0x10000, "\xf0\x90\x80\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_utf8(out, c.code);
    EXPECT_EQ(out, c.bytes) << "U+" << std::hex << static_cast<std::uint32_t>(c.code);
    const Decoded back = decode_utf8(out, 0, Surrogates::accepted);
    EXPECT_TRUE(back.valid && back.code == c.code && back.length == out.size())
        << "U+" << std::hex << static_cast<std::uint32_t>(c.code);
  }
}

TEST(Utf8, LossyFormReplacesEachInvalidSequence) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a\xff" "b\xc3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"\xe2\x80\x94", "\xe2\x80\x94"},
      {"plain ascii", "plain ascii"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "é€😀"},
      {"a\xff" "b", "a\uFFFDb"},
      {"\xc0\x80", "\uFFFD\uFFFD"},             // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},   // surrogate
      {"\xe2\x82", "\uFFFD"},                   // truncated at the end
      {"\xe2\x82x", "\uFFFDx"},                 // truncated in the middle
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xf0\x9f\x98", "\uFFFD"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << hex(c.bytes);
}

TEST(Utf16, FromUtf8ReplacesEachInvalidSequenceAsItsSpanSays) {
  struct Case {
    std::string utf8;
    std::u16string by_sequence;  // InvalidSpan::lead_and_continuations
    std::u16string by_subpart;   // InvalidSpan::maximal_subpart
  };
  const std::vector<Case> cases = {
      {"ascii", u"ascii", u"ascii"},
      {"\xC3\xA9", u"\u00E9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
      {"a\xFF" "b", u"a\uFFFDb", u"a\uFFFDb"},
      {"cut \xE2\x82", u"cut \uFFFD", u"cut \uFFFD"},
      {"\xE2\x82x", u"\uFFFDx", u"\uFFFDx"},
      // overlong lead, then a stray continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD", u"\uFFFD\uFFFD"},
      // overlong three-byte form
      {"\xE0\x80\xAF", u"\uFFFD", u"\uFFFD\uFFFD\uFFFD"},
      // an encoded surrogate
      {"\xED\xA0\x80", u"\uFFFD", u"\uFFFD\uFFFD\uFFFD"},
      // beyond U+10FFFF
      {"\xF4\x90\x80\x80", u"\uFFFD", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
      // A continuation byte after a whole sequence belongs to no sequence.
      {"\xC3\xA9\x80", u"\u00E9\uFFFD", u"\u00E9\uFFFD"},
      {std::string("nul\0in", 6), std::u16string(u"nul\0in", 6), std::u16string(u"nul\0in", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_from_utf8(c.utf8, InvalidSpan::lead_and_continuations), c.by_sequence)
        << hex(c.utf8);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.by_subpart) << hex(c.utf8);
  }
}

TEST(Utf16, FromUtf8ReadsNothingPastTheEndOfItsView) {
  // The view ends inside a sequence whose continuation follows in the same buffer.
  const std::string bytes = "x\xC3\xA9";
  EXPECT_EQ(utf16_from_utf8(std::string_view(bytes).substr(0, 2)), u"x\uFFFD");
}

TEST(Utf16, ToUtf8ReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {u"ascii", "ascii"},
      {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {units({0xD800, u'x'}), "\xEF\xBF\xBDx"},
      {units({u'x', 0xDC00}), "x\xEF\xBF\xBD"},
      {units({0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // The ends of the surrogate ranges, paired and alone, and the units just outside them.
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {units({0xDBFF, u'x'}), "\xEF\xBF\xBDx"},
      {units({u'x', 0xDFFF}), "x\xEF\xBF\xBD"},
      {units({0xD7FF, 0xE000}), "\xED\x9F\xBF\xEE\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << hex(c.utf8);
  // The view ends on a high surrogate whose low half follows in the same buffer: the pair is
  // not the view's to join.
  const std::u16string pair = u"x\U0001F600";
  EXPECT_EQ(utf8_from_utf16(std::u16string_view(pair).substr(0, 2)), "x\xEF\xBF\xBD");
  EXPECT_EQ(wtf8_from_utf16(std::u16string_view(pair).substr(0, 2)), "x\xED\xA0\xBD");
}

TEST(Wtf8, UnpairedSurrogatesSurviveTheRoundTrip) {
  struct Case {
    std::string name;
    std::u16string utf16;
    std::string wtf8;
  };
  const std::vector<Case> cases = {
      {"text", u"caf\u00e9 \U0001F426", "caf\xc3\xa9 \xf0\x9f\x90\xa6"},
      {"lone high", units({u'a', 0xD800}), "a\xed\xa0\x80"},
      {"lone low", units({0xDFFF, u'b'}), "\xed\xbf\xbf" "b"},
      {"low before high", units({0xDC00, 0xD800}), "\xed\xb0\x80\xed\xa0\x80"},
      {"high, then a pair", units({0xDBFF, 0xD83D, 0xDE00}), "\xed\xaf\xbf\xf0\x9f\x98\x80"},
      {"high at the end", units({0xD83D}), "\xed\xa0\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wtf8_from_utf16(c.utf16), c.wtf8) << c.name;
    EXPECT_EQ(utf16_from_wtf8(c.wtf8), c.utf16) << c.name;
    // The lenient form takes WTF-8 as well, as the Windows layer hands it to the system.
    EXPECT_EQ(utf16_from_utf8(c.wtf8, InvalidSpan::lead_and_continuations, Surrogates::accepted),
              c.utf16)
        << c.name;
  }
  // What is no WTF-8 either still becomes U+FFFD there; a surrogate is one only when accepted.
  EXPECT_EQ(utf16_from_utf8("a\xff\xed\xa0\x80", InvalidSpan::lead_and_continuations,
                            Surrogates::accepted),
            units({u'a', 0xFFFD, 0xD800}));
  EXPECT_EQ(utf16_from_utf8("\xed\xa0\x80", InvalidSpan::lead_and_continuations),
            units({0xFFFD}));
}

TEST(Wtf8, InvalidSequencesAreNoWtf8) {
  for (const std::string bytes :
       {"\xff", "a\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\x80", "\xed\xa0"}) {
    EXPECT_EQ(utf16_from_wtf8(bytes), std::nullopt) << hex(bytes);
  }
}

TEST(NativeArguments, WideArgumentsBecomeUtf8AndPathsComeBackExactly) {
  const std::wstring wide = L"caf\u00e9 \U0001F426";
  EXPECT_EQ(wtf8_from_wide(wide), "caf\xc3\xa9 \xf0\x9f\x90\xa6");
  const auto path = path_from_bytes(wtf8_from_wide(wide));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::path(u8"caf\u00e9 \U0001F426"));
}

TEST(NativeArguments, AnUnpairedSurrogateIsNoTextButStillAPath) {
  std::wstring wide = L"a";
  wide += static_cast<wchar_t>(0xD800);
  const std::string word = wtf8_from_wide(wide);
  EXPECT_FALSE(is_valid_utf8(word));
  const auto path = path_from_bytes(word);
  ASSERT_TRUE(path);
  if constexpr (!kNarrowPaths) {
    EXPECT_EQ(path->wstring(), wide);
    EXPECT_EQ(path_bytes(*path), word);
  }
}

TEST(Paths, BytesAndTextOfAPathThatIsNoValidText) {
  if constexpr (kNarrowPaths) {
    const std::filesystem::path path("b\xff.txt");
    EXPECT_EQ(path_bytes(path), "b\xff.txt");
    EXPECT_EQ(path_text(path), "b\uFFFD.txt");
    EXPECT_EQ(debug_quoted_path(path), R"("b\xff.txt")");
    const auto back = path_from_bytes("b\xff.txt");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->native(), path.native());
  } else {
    const std::filesystem::path path(std::wstring{L'b', static_cast<wchar_t>(0xDC00)});
    EXPECT_EQ(path_bytes(path), "b\xed\xb0\x80");
    EXPECT_EQ(path_text(path), "b\uFFFD");
    EXPECT_EQ(debug_quoted_path(path), R"("b\xed\xb0\x80")");
    EXPECT_FALSE(path_from_bytes("b\xff"));
  }
}

TEST(DebugQuoted, EscapesQuotesBackslashesControlsAndInvalidBytes) {
  EXPECT_EQ(debug_quoted("a\"b\\c\n\t\r\x01\x7f"), R"("a\"b\\c\n\t\r\u{1}\u{7f}")");
  EXPECT_EQ(debug_quoted("caf\xc3\xa9\xff"), "\"caf\xc3\xa9\\xff\"");
  EXPECT_EQ(debug_quoted(""), "\"\"");
  // U+0080, the first character past ASCII, stays the two bytes it is.
  EXPECT_EQ(debug_quoted("\xc2\x80"), "\"\xc2\x80\"");
}

// The message form and the debug form escape the same characters; they differ on invalid
// UTF-8, which only the debug form writes as \xNN.
TEST(Quoted, MessageAndDebugFormsDifferOnlyOnInvalidBytes) {
  struct Case {
    std::string text;
    std::string message;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"", R"("")", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")", R"("C:\\dir")"},
      {std::string("\0\n\r\t", 4), R"("\0\n\r\t")", R"("\0\n\r\t")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xc3\xa9\xc2\x85", "\"\xc3\xa9\xc2\x85\"", "\"\xc3\xa9\xc2\x85\""},
      {"a\xff", "\"a\xff\"", R"("a\xff")"},
      {"\xe0\x80\xaf", "\"\xe0\x80\xaf\"", R"("\xe0\x80\xaf")"},
      {"\xe2\x82" "b", "\"\xe2\x82" "b\"", R"("\xe2\x82b")"},
  };
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    // Qualified, so that argument-dependent lookup does not find std::quoted; a string_view, since
    // a std::string converts to a path as well.
    EXPECT_EQ(text::quoted(std::string_view(c.text)), c.message)
        << "row " << row << ": " << hex(c.text);
    EXPECT_EQ(debug_quoted(c.text), c.debug) << "row " << row << ": " << hex(c.text);
  }
  EXPECT_EQ(text::quoted(std::filesystem::path("dir") / "f\"x"),
            kNarrowPaths ? R"("dir/f\"x")" : R"("dir\\f\"x")");
}

TEST(JsonStringBody, EscapesAsJsonWritersDoAndReplacesOrKeepsInvalidBytes) {
  struct Case {
    std::string text;
    std::string replaced;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"say \"hi\" C:\\dir", R"(say \"hi\" C:\\dir)", R"(say \"hi\" C:\\dir)"},
      {std::string("\b\f\n\r\t\0\x01\x1f", 8), R"(\b\f\n\r\t\u0000\u0001\u001f)",
       R"(\b\f\n\r\t\u0000\u0001\u001f)"},
      {"\x7f \xc3\xa9 \xf0\x9f\x90\xa6", "\x7f \xc3\xa9 \xf0\x9f\x90\xa6", "\x7f \xc3\xa9 \xf0\x9f\x90\xa6"},
      {"a\xff", "a\uFFFD", "a\xff"},
      // One replacement for each maximal subpart: E0 80 AF is three, a truncated E2 82 is one.
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD", "\xe0\x80\xaf"},
      {"\xe2\x82" "b\xe2\x82", "\uFFFD" "b\uFFFD", "\xe2\x82" "b\xe2\x82"},
      // An encoded surrogate is no UTF-8.
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", "\xed\xa0\x80"},
  };
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    EXPECT_EQ(json_string_body(c.text), c.replaced) << "row " << row << ": " << hex(c.text);
    EXPECT_EQ(json_string_body(c.text, InvalidUtf8::keep), c.kept)
        << "row " << row << ": " << hex(c.text);
  }
}

// The reports' JSON was written by a JSON library before; its bytes stay the same: compared with
// the library's own string form on random bytes, biased towards the ones that need care.
TEST(JsonStringBody, WritesTheSameBytesAsTheJsonLibrary) {
  std::mt19937 random(20261217);
  const std::string interesting = std::string("\0\x01\x1f \"\\\x7f\x80\xbf\xc0\xc2\xe0\xed\xef", 14) +
                                  "\xf0\xf4\xf5\xff\xa0\x9f\x90" "a";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 12, '\0');
    for (char& c : text) {
      c = random() % 2 ? interesting[random() % interesting.size()] : static_cast<char>(random());
    }
    const std::string library =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ASSERT_EQ("\"" + json_string_body(text) + "\"", library) << hex(text);
  }
}

}  // namespace
}  // namespace zell::text
