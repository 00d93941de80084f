// Texts that reach a source as a compile definition through zell_c_string_literal (the configured
// CLI path of the suite does) arrive byte for byte, whatever characters they hold. Each
// definition is made by tests/unit/CMakeLists.txt from the text in the row's `expected`.
#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Row {
  const char* what;
  std::string_view embedded;
  std::string_view expected;
};

TEST(BuildLiteral, EveryByteOfTheTextArrives) {
  const Row rows[] = {
      {"double quotes", ZELL_LITERAL_QUOTE, R"(/tmp/a "quoted" dir/zell)"},
      {"backslashes", ZELL_LITERAL_BACKSLASH, R"(C:\tools\zell.exe)"},
      {"a semicolon", ZELL_LITERAL_SEMICOLON, "/tmp/a;b/zell"},
      {"a generator expression", ZELL_LITERAL_GENEX, "/tmp/$<1:x>/zell"},
      {"a backslash and hex digits", ZELL_LITERAL_HEX_LIKE, R"(/tmp/\x41/zell)"},
      {"non-ASCII UTF-8", ZELL_LITERAL_NON_ASCII, "/tmp/\xc3\xa9t\xc3\xa9/zell"},
      {"a line end", ZELL_LITERAL_LINE_END, "/tmp/a\nb/zell"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.embedded, row.expected) << "row: " << row.what;
  }
}

}  // namespace
