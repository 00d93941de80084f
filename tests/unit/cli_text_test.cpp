// Argument bytes: UTF-8 checks, quoting, native path conversion, and parsing any vector at all.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli/text.h"

namespace {

using zell::cli::Cli;
using zell::cli::Commands;
using zell::cli::ErrorKind;

constexpr bool kNarrowPaths = std::is_same_v<std::filesystem::path::value_type, char>;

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
  };
  for (const Case& c : cases) EXPECT_EQ(zell::cli::is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, LossyFormReplacesEachInvalidSequence) {
  EXPECT_EQ(zell::cli::lossy_utf8("a\xff" "b\xc3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(zell::cli::lossy_utf8("\xe2\x80\x94"), "\xe2\x80\x94");
}

TEST(DebugQuoted, EscapesQuotesBackslashesControlsAndInvalidBytes) {
  EXPECT_EQ(zell::cli::debug_quoted("a\"b\\c\n\t\r\x01\x7f"), R"("a\"b\\c\n\t\r\u{1}\u{7f}")");
  EXPECT_EQ(zell::cli::debug_quoted("caf\xc3\xa9\xff"), "\"caf\xc3\xa9\\xff\"");
  EXPECT_EQ(zell::cli::debug_quoted(""), "\"\"");
}

TEST(NativeArguments, WideArgumentsBecomeUtf8AndPathsComeBackExactly) {
  const std::wstring wide = L"caf\u00e9 \U0001F426";
  EXPECT_EQ(zell::cli::argument_from_wide(wide), "caf\xc3\xa9 \xf0\x9f\x90\xa6");
  const auto path = zell::cli::path_from_argument(zell::cli::argument_from_wide(wide));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::path(u8"caf\u00e9 \U0001F426"));
}

TEST(NativeArguments, AnUnpairedSurrogateIsNoTextButStillAPath) {
  std::wstring wide = L"a";
  wide += static_cast<wchar_t>(0xD800);
  const std::string word = zell::cli::argument_from_wide(wide);
  EXPECT_FALSE(zell::cli::is_valid_utf8(word));
  const auto path = zell::cli::path_from_argument(word);
  ASSERT_TRUE(path);
  if constexpr (!kNarrowPaths) {
    EXPECT_EQ(path->wstring(), wide);
  }
}

TEST(PathValues, KeepTheirBytesWhereTextWouldBeRejected) {
  const std::vector<std::string> argv{"zell", "new-alarm", "me", "10m", "--message-file", "b\xff.txt"};
  const auto parsed = Cli::parse_args(argv);
  if constexpr (kNarrowPaths) {
    ASSERT_TRUE(parsed) << parsed.error().render();
    const auto* alarm = parsed->command->get_if<Commands::NewAlarm>();
    ASSERT_NE(alarm, nullptr);
    ASSERT_TRUE(alarm->message_file);
    EXPECT_EQ(alarm->message_file->string(), "b\xff.txt");
    EXPECT_EQ(debug_string(parsed->command),
              R"(Some(NewAlarm { self_id: "me", time_spec: "10m", message_file: Some("b\xff.txt"), message: [] }))");
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), ErrorKind::invalid_utf8);
  }
}

// Any vector gives a value or an error, and a value always names a command.
TEST(ParseArgs, AnswersEveryVectorWithoutThrowing) {
  const std::vector<std::string> vocabulary{
      "",        "-",        "--",       "---",     "-h",       "--help",  "-V",     "--version",
      "help",    "live",     "start",    "poll",    "_psyche-wrapper", "new-alarm", "list", "--all",
      "--offline", "-m",     "--period", "--period=", "=",     "-1",      "+",      "18446744073709551616",
      "4294967296", "\xff",  "a\xc3",    "\xed\xa0\x80", "--message-file", "amend-signoff",
      "signoff", "ask",      "deliver",  "x",       std::string(100000, 'w'),  "--=x", "-m=",
      "--timeout", "-mbye",  "stop",     "fork",    std::string("\0zero", 5),   "hook-check", "doctor", "--fix"};
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 8);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> argv{"zell"};
    for (std::size_t n = length(random); n > 0; --n) argv.push_back(vocabulary[pick(random)]);
    SCOPED_TRACE(::testing::Message() << "round " << round << " of the fixed seed, "
                                      << argv.size() - 1 << " words");
    EXPECT_NO_THROW({
      const auto parsed = Cli::parse_args(argv);
      if (parsed) {
        EXPECT_TRUE(parsed->command.has_value());
      } else {
        EXPECT_FALSE(parsed.error().render().empty());
      }
    });
  }
  std::vector<std::string> many{"zell", "live", "amend-signoff", "me", "first"};
  many.resize(20000, "--word");
  const auto parsed = Cli::parse_args(many);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->command->get_if<Commands::Live>()
                ->command.get_if<zell::cli::LiveCommands::AmendSignoff>()
                ->message.size(),
            many.size() - 4);
  EXPECT_FALSE(Cli::parse_args(std::vector<std::string>{}).has_value());
  EXPECT_FALSE(Cli::parse_args(std::vector<std::string>(5000, "")).has_value());
}

}  // namespace
