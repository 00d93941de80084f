/*
 * Checks how argument lists become one Windows command line and how name-value entries become an
 * environment block and come back. Both rule sets work on plain strings, so only the test that
 * asks the system's own splitter needs Windows. One table of quoting cases serves both the
 * exact-text test and that splitter test. The environment tests follow the data from comparing
 * names, through merging inherited entries with removals and overrides, to the UTF-8 block and
 * back from its UTF-16 form, lone surrogates included.
 */
#include "platform/windows_rules.h"
#include "text/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace zell::platform::windows {
namespace {

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

// Backslashes are literal except before a double quote; quoting is added only where needed.
const std::vector<QuoteCase> kQuoteCases = {
    {"plain", "plain"},
    {"", R"("")"},
    {"with space", R"("with space")"},
    {"  ", R"("  ")"},
    {"tab\there", "\"tab\there\""},
    {"new\nline", "\"new\nline\""},
    {"vertical\vtab", "\"vertical\vtab\""},
    {R"(a"quote)", R"("a\"quote")"},
    {R"(")", R"("\"")"},
    {R"("quoted")", R"("\"quoted\"")"},
    {R"(C:\dir\file.exe)", R"(C:\dir\file.exe)"},
    {R"(C:\dir\)", R"(C:\dir\)"},
    {R"(C:\my dir\)", R"("C:\my dir\\")"},
    {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
    {R"(back\"quote)", R"("back\\\"quote")"},
    {R"(\\")", R"("\\\\\"")"},
    {R"(\"mixed\\" end\)", R"("\\\"mixed\\\\\" end\\")"},
    {R"(a\\b c)", R"("a\\b c")"},
    {"-dash", "-dash"},
    {"\xC3\xBCn\xC3\xAF code", "\"\xC3\xBCn\xC3\xAF code\""},
};

TEST(WindowsQuoteArgument, QuotesOnlyWhereNeededAndEscapesByTheSplittingRules) {
  // A run of backslashes is doubled only where a quote follows it. `C:\my dir\` needs quotes for
  // its blank, so its last backslash becomes two before the closing quote, while `C:\dir\` stays
  // bare and keeps one. In `back\"quote` the one backslash becomes two and the quote adds its own,
  // which makes three.
  for (const auto& c : kQuoteCases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
}

// The program is quoted even without a blank in its path, unlike the arguments. The empty argument
// must appear as "" or the child would receive one argument fewer.
TEST(WindowsCommandLine, ProgramInQuotesThenEachArgumentQuoted) {
  EXPECT_EQ(command_line(R"(C:\Program Files\zell\zell.exe)", {"list", "", "a b"}),
            R"("C:\Program Files\zell\zell.exe" list "" "a b")");
  EXPECT_EQ(command_line(R"(C:\zell.exe)", {}), R"("C:\zell.exe")");
}

#ifdef _WIN32
// The system's own splitter gives every argument back unchanged.
TEST(WindowsCommandLine, CommandLineToArgvWSplitsItBackUnchanged) {
  std::vector<std::string> args;
  for (const auto& c : kQuoteCases) args.push_back(c.arg);
  // wchar_t is one UTF-16 unit on Windows, so the line can be copied unit by unit, surrogate pairs
  // included.
  const std::u16string line16 =
      text::utf16_from_utf8(command_line(R"(C:\some dir\zell.exe)", args));
  const std::wstring line(line16.begin(), line16.end());
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  // These two stop the test on failure, because the loop below indexes argv up to args.size(); the
  // extra one is the program.
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(std::wstring(argv[0]), L"C:\\some dir\\zell.exe");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring got(argv[i + 1]);
    EXPECT_EQ(text::utf8_from_utf16(std::u16string(got.begin(), got.end())), args[i]) << args[i];
  }
  // The pointer array and its strings share one allocation, so this comes after the last read of
  // argv.
  LocalFree(argv);
}
#endif

TEST(WindowsEnvironment, NamesCompareWithoutRegardToCase) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // "[" (0x5B) and "{" (0x7B) differ by 0x20 just as "A" and "a" do, so folding case by that bit
  // alone would wrongly make them equal.
  const std::vector<Case> cases = {
      {"PATH", "Path", true},  {"path", "PATH", true},    {"HOME", "HOME", true},
      {"HOME", "HOMES", false}, {"KIV_HOME", "KIV-HOME", false}, {"", "", true},
      {"=C:", "=c:", true},    {"[", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_env_name(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(WindowsEnvironment, MergeAppliesOverridesInOrderOncePerNameSorted) {
  struct Case {
    std::string what;
    EnvEntries inherited, overrides, expected;
    std::vector<std::string> removals = {};
  };
  // The underscore (0x5F) lies between "Z" (0x5A) and "a" (0x61), so it sorts after letters only
  // when they are compared in upper case.
  const std::vector<Case> cases = {
      {"override adds", {{"HOME", "h"}}, {{"ZELL_X", "1"}}, {{"HOME", "h"}, {"ZELL_X", "1"}}},
      {"override replaces whatever the case of the inherited name",
       {{"Path", "a"}, {"HOME", "h"}},
       {{"PATH", "b"}},
       {{"HOME", "h"}, {"PATH", "b"}}},
      {"later override wins", {}, {{"X", "1"}, {"x", "2"}}, {{"x", "2"}}},
      {"empty value is kept", {{"A", "1"}}, {{"A", ""}}, {{"A", ""}}},
      {"sorted without regard to case",
       {{"b", "2"}, {"C", "3"}, {"A", "1"}},
       {},
       {{"A", "1"}, {"b", "2"}, {"C", "3"}}},
      {"names that begin alike go by their first letter that differs, a shorter one first",
       {{"PAGER", "g"}, {"PATHEXT", "x"}, {"path", "p"}},
       {},
       {{"PAGER", "g"}, {"path", "p"}, {"PATHEXT", "x"}}},
      {"per-drive entries first",
       {{"USERPROFILE", "u"}, {"=C:", R"(C:\work)"}},
       {},
       {{"=C:", R"(C:\work)"}, {"USERPROFILE", "u"}}},
      {"underscore after letters, as after upper-casing (z as well)",
       {{"_X", "1"}, {"zed", "2"}, {"a_b", "3"}},
       {},
       {{"a_b", "3"}, {"zed", "2"}, {"_X", "1"}}},
      {"removal drops the inherited name whatever its case",
       {{"Kiv_Trampoline_Guard", "1"}, {"HOME", "h"}, {"kiv_trampoline_guard", "2"}},
       {},
       {{"HOME", "h"}},
       {"KIV_TRAMPOLINE_GUARD"}},
      {"an override still sets a removed name",
       {{"ZELL_X", "0"}, {"A", "1"}},
       {{"zell_x", "1"}},
       {{"A", "1"}, {"zell_x", "1"}},
       {"ZELL_X"}},
      {"removing an absent name changes nothing",
       {{"A", "1"}},
       {},
       {{"A", "1"}},
       {"B", ""}},
  };
  for (const auto& c : cases) {
    // Removals act on the inherited entries only, which is why an override can set a removed name
    // again. The spelling of the surviving name is the override's.
    EXPECT_EQ(merge_environment(c.inherited, c.overrides, c.removals), c.expected) << c.what;
  }
}

TEST(WindowsEnvironment, BlockIsNulSeparatedAndEndsWithAnEmptyEntry) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; as a plain C string the expected text would end after
  // "A=1".
  EXPECT_EQ(environment_block({{"A", "1"}, {"B", ""}}), "A=1\0B=\0\0"s);
  EXPECT_EQ(environment_block({{"=C:", R"(C:\x)"}}), "=C:=C:\\x\0\0"s);
  EXPECT_EQ(environment_block({}), "\0\0"s);
}

TEST(WindowsEnvironment, ParsesTheSystemBlockBackIntoEntries) {
  using namespace std::string_literals;
  // The name ends at the first "=" after its first character: "=C:" stays whole and "A=b=c" gives
  // the value "b=c". An entry without "=" is dropped.
  const std::u16string block =
      u"=C:=C:\\work\0HOME=C:\\Users\\me\0noequals\0EMPTY=\0A=b=c\0\0"s;
  const EnvEntries expected = {
      {"=C:", R"(C:\work)"}, {"HOME", R"(C:\Users\me)"}, {"EMPTY", ""}, {"A", "b=c"}};
  EXPECT_EQ(parse_environment_block(block), expected);
  EXPECT_EQ(parse_environment_block(u"\0\0"s), EnvEntries{});
  // A block cut short of its closing NULs still ends: its last entry is read as it stands.
  EXPECT_EQ(parse_environment_block(u"A=1\0B=2"s), (EnvEntries{{"A", "1"}, {"B", "2"}}));
}

TEST(WindowsEnvironment, BlockRoundTripsThroughUtf16) {
  const EnvEntries entries = {{"=C:", R"(C:\x)"}, {"HOME", "C:\xC3\xBC"}, {"Z", "a=b"}};
  EXPECT_EQ(parse_environment_block(text::utf16_from_utf8(environment_block(entries))), entries);
}

// A value that is no valid UTF-16 (a path with an unpaired surrogate, which Windows allows) is
// kept as WTF-8 and goes back to the system unchanged, as a child's environment block.
TEST(WindowsEnvironment, UnpairedSurrogatesSurviveTheRoundTrip) {
  using namespace std::string_literals;
  const std::u16string block = u"TMP=C:\\t"s + char16_t{0xD800} + u"x\0KIV_HOME="s + char16_t{0xDC01} +
                               u"\0\0"s;
  const EnvEntries entries = parse_environment_block(block);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, "C:\\t\xED\xA0\x80x");
  EXPECT_EQ(entries[1].second, "\xED\xB0\x81");
  // Surrogates must be accepted here: by default ED A0 80 would turn into U+FFFD and the block
  // would differ.
  EXPECT_EQ(text::utf16_from_utf8(environment_block(entries), text::InvalidSpan::lead_and_continuations,
                                  text::Surrogates::accepted),
            block);
}

}  // namespace
}  // namespace zell::platform::windows
