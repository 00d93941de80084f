// Names read from the disk as the tool shows them on a terminal.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "zell/shown_name.h"
#include "zell_tool_test_home.h"

using namespace zell::tool_test;

namespace {

TEST(ShownName, PrintableNamesPassAndControlBytesAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"alpha-1.b_c", "alpha-1.b_c"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"esc\x1b[31mRED", R"("esc\u001b[31mRED")"},
      {"bell\a", R"("bell\u0007")"},
      {"del\x7f", R"("del\u007f")"},
      {"csi\xc2\x9b" "31m", R"("csi\u009b31m")"},
      // The C1 controls' bounds, U+0080 and U+009F, and their neighbours U+007E and U+00A0.
      {"pad\xc2\x80", R"("pad\u0080")"},
      {"apc\xc2\x9f", R"("apc\u009f")"},
      {"tilde~", "tilde~"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"nl\nx", R"("nl\nx")"},
      {"bad\xff", "\"bad\\ufffd\""},
      {"cut\xc3", "\"cut\\ufffd\""},
      // Sequences that only look like UTF-8: an overlong '/', a surrogate, beyond U+10FFFF.
      {"over\xe0\x80\xaf", "\"over\\ufffd\\ufffd\\ufffd\""},
      {"sur\xed\xa0\x80", "\"sur\\ufffd\\ufffd\\ufffd\""},
      {"big\xf4\x90\x80\x80", "\"big\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(shown_name(name), shown) << shown;
}

TEST(ShownName, ListWhoamiAndStopAllNeverPrintAPerchNamesControlBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold control characters";
#else
  Home h;
  // ESC ] 0 ; up to BEL is the sequence by which terminals set a window title. The recorded id is
  // plain "evil", so the escaped text expected below has to come from the directory name.
  const std::string name = "evil\x1b]0;owned\x07";
  seed_perch(h.root() / name, info_text("evil", kLivePid, "s-evil", "live"));
  seed_perch(h.root() / name / "nested" / "kid\x1b[2J", info_text("kid", kLivePid, "s", "psyche"));
  const std::string shown = R"("evil\u001b]0;owned\u0007")";

  // The fourth flag asks for details, which include the parent line checked below.
  ASSERT_EQ(h.list({true, false, false, true}), 0) << h.err;
  EXPECT_NE(h.out.find("ONLINE:" + shown + "\n"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find(R"(ONLINE:"kid\u001b[2J")"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("  parent: " + shown + "\n"), std::string::npos) << h.out;
  h.env = {{"ZELL_SESSION_ID", "s-evil"}};
  ASSERT_EQ(h.run(run_whoami), 0) << h.err;
  EXPECT_EQ(h.out, shown + "\n");
  ASSERT_EQ(h.stop({std::nullopt, true}), 0) << h.err;
  EXPECT_EQ(h.out, "stopped live agent " + shown + "\n");
  for (const auto& text : {h.out, h.err}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
  }
#endif
}

}  // namespace
