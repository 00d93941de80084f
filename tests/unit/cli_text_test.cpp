// Argument bytes: path values that are no valid text, and parsing any vector at all.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace {

using zell::cli::Cli;
using zell::cli::Commands;
using zell::cli::ErrorKind;

// Argument vectors holding odd bytes, lengths and numbers go through Cli::parse_args, which must
// answer with a value or an error and never throw. This constant selects what the path test
// expects: where paths are made of char, as on POSIX, the bytes must survive unchanged; where they
// are wide, as on Windows, the argument must be refused as invalid_utf8.
constexpr bool kNarrowPaths = std::is_same_v<std::filesystem::path::value_type, char>;

TEST(PathValues, KeepTheirBytesWhereTextWouldBeRejected) {
  // 0xFF occurs nowhere in valid UTF-8, so this name can be kept only as raw bytes.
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
  // The words sit at the edges of parsing: 4294967296 and 18446744073709551616 are one past the
  // 32-bit and 64-bit unsigned maximum, "a\xc3" ends inside a sequence, and "\xed\xa0\x80" encodes
  // a surrogate. The explicit length 5 keeps the leading zero byte in its string.
  const std::vector<std::string> vocabulary{
      "",        "-",        "--",       "---",     "-h",       "--help",  "-V",     "--version",
      "help",    "live",     "start",    "poll",    "_psyche-wrapper", "new-alarm", "list", "--all",
      "--offline", "-m",     "--period", "--period=", "=",     "-1",      "+",      "18446744073709551616",
      "4294967296", "\xff",  "a\xc3",    "\xed\xa0\x80", "--message-file", "amend-signoff",
      "signoff", "ask",      "deliver",  "x",       std::string(100000, 'w'),  "--=x", "-m=",
      "--timeout", "-mbye",  "stop",     "fork",    std::string("\0zero", 5),   "hook-check", "doctor", "--fix"};
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  // Zero is included, so some rounds pass the program name alone.
  std::uniform_int_distribution<std::size_t> length(0, 8);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> argv{"zell"};
    for (std::size_t n = length(random); n > 0; --n) argv.push_back(vocabulary[pick(random)]);
    SCOPED_TRACE(::testing::Message() << "round " << round << " of the fixed seed, "
                                      << argv.size() - 1 << " words");
    EXPECT_NO_THROW({
      const auto parsed = Cli::parse_args(argv);
      if (parsed) {
        // The command is optional in the parsed type, so a success without one would otherwise go
        // unnoticed.
        EXPECT_TRUE(parsed->command.has_value());
      } else {
        EXPECT_FALSE(parsed.error().render().empty());
      }
    });
  }
  std::vector<std::string> many{"zell", "live", "amend-signoff", "me", "first"};
  // Five words are given and 19995 copies of "--word" follow. Once the message has begun with
  // "first", they count as its text, not as options, so it holds 19996 words, all but the first
  // four.
  many.resize(20000, "--word");
  const auto parsed = Cli::parse_args(many);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->command->get_if<Commands::Live>()
                ->command.get_if<zell::cli::LiveCommands::AmendSignoff>()
                ->message.size(),
            many.size() - 4);
  // Not even a program name is present here, and the answer must still be an error.
  EXPECT_FALSE(Cli::parse_args(std::vector<std::string>{}).has_value());
  EXPECT_FALSE(Cli::parse_args(std::vector<std::string>(5000, "")).has_value());
}

}  // namespace
