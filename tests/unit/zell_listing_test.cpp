// `zell list` and `zell whoami`.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zell_tool_test_home.h"

using namespace zell::tool_test;

namespace {

// Checks how perches are listed and how those of one session are found, each test in a temporary
// home. The fixture lays out a perch for each state the listing must tell apart: online, offline,
// left by a dead process, with a cut-off record, and nested below another. Tests pass a request or
// an environment through h, then check the exit code, h.out and h.err. Those without the fixture
// need a home that is empty, holds odd text or cannot be used.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_perch(h.root() / "on", info_text("on", kLivePid, "s-on", "listener"));
    seed_perch(h.root() / "off", info_text("off", kLivePid, "s-off", "listener"), false);
    // Seeded like an online perch, but its pid belongs to no process, so it must list as OFFLINE.
    // It shares s-on with on and kid, so whoami must name it too.
    seed_perch(h.root() / "stale", info_text("stale", kNoSuchPid, "s-on", "listener"));
    // The JSON stops inside the id, so the expected OFFLINE:broken has to take its name from the
    // directory.
    seed_perch(h.root() / "broken", R"({"zell_id":"bro)");
    seed_perch(h.root() / "on" / "nested" / "kid", info_text("kid", kLivePid, "s-on", "psyche"));
    fs::create_directories(h.root() / "not-a-perch");
    write(h.root() / "on" / "inbox" / "a.msg", "x");
    write(h.root() / "on" / "inbox" / "b.msg", "y");
  }
  Home h;
};

TEST_F(Listing, SelectsByOnlineStateAndNeverTripsOverBrokenPerches) {
  struct Case {
    ListRequest req;
    std::string out;
  };
  // Rows are ordered by id and not by state: with all set, kid stands between broken and off.
  const Case cases[] = {
      {{}, "ONLINE:kid\nONLINE:on\n"},
      {{true, false, false, false},
       "OFFLINE:broken\nONLINE:kid\nOFFLINE:off\nONLINE:on\nOFFLINE:stale\n"},
      {{false, true, false, false}, "OFFLINE:broken\nOFFLINE:off\nOFFLINE:stale\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "all=" << c.req.all << " offline=" << c.req.offline);
    EXPECT_EQ(h.list(c.req), 0);
    EXPECT_EQ(h.out, c.out);
    EXPECT_EQ(h.err, "");
  }
}

TEST_F(Listing, VerboseShowsInfoAndPendingCount) {
  ASSERT_EQ(h.list({false, false, false, true}), 0);
  // kid is listed before on and has the same session id, so the search starts at on's own heading;
  // otherwise kid's info could satisfy the check.
  const auto at = h.out.find("ONLINE:on\n");
  ASSERT_NE(at, std::string::npos) << h.out;
  const auto block = h.out.substr(at);
  EXPECT_NE(block.find(R"("session_id":"s-on")"), std::string::npos) << block;
  EXPECT_NE(block.find("pending: 2"), std::string::npos) << block;
}

// info.json is written by other processes: what it holds must not reach a terminal as controls,
// yet the dump must still read back as the same object.
TEST(ListVerbose, WritesControlsInInfoAsEscapes) {
  Home h;
  const std::string info = R"({"zell_id":"ctl","pid":)" + std::to_string(kLivePid) +
                           R"(,"note":"\u0080\u009b2J\u001b[31m\u0085\u009f \u00a0caf\u00e9"})";
  seed_perch(h.root() / "ctl", info);
  ASSERT_EQ(h.list({false, false, false, true}), 0) << h.err;
  // The C0 and C1 controls escaped, both ends of the C1 range included; other non-ASCII text
  // (a no-break space just above the range, an accent) as it is.
  EXPECT_NE(h.out.find(R"("note":"\u0080\u009b2J\u001b[31m\u0085\u009f )" "\xC2\xA0" "caf\xC3\xA9\""),
            std::string::npos)
      << h.out;
  for (const std::string control : {"\xC2\x80", "\xC2\x9B", "\x1B", "\xC2\x85", "\xC2\x9F"}) {
    EXPECT_EQ(h.out.find(control), std::string::npos) << h.out;
  }
  // The 8 is the length of the label searched for, so the line starts at the JSON itself.
  const auto line = h.out.substr(h.out.find("  info: ") + 8);
  EXPECT_EQ(nlohmann::json::parse(line.substr(0, line.find('\n'))),
            nlohmann::json::parse(info));
}

TEST(ListEmpty, HintsOnStandardErrorAndSucceeds) {
  Home h;
  EXPECT_EQ(h.list({}), 0);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, std::string(contract::kNoListenersHint) + "\n");
  // A perch whose process is gone does not count as online, so the hint and exit code 0 stay the
  // same.
  seed_perch(h.root() / "gone", info_text("gone", kNoSuchPid, "s", "listener"));
  EXPECT_EQ(h.list({}), 0);
  EXPECT_EQ(h.err, std::string(contract::kNoListenersHint) + "\n");
}

TEST_F(Listing, WhoamiFindsThePerchesOfThisSession) {
  EXPECT_EQ(h.run(run_whoami), 1);
  EXPECT_NE(h.err.find("ZELL_SESSION_ID"), std::string::npos) << h.err;

  h.env = {{"ZELL_SESSION_ID", "s-on"}};
  EXPECT_EQ(h.run(run_whoami), 0) << h.err;
  EXPECT_EQ(h.out, "kid\non\nstale\n") << "online perches first";

  h.env = {{"ZELL_SESSION_ID", "nobody"}};
  EXPECT_EQ(h.run(run_whoami), 1);
  EXPECT_EQ(h.out, "");
  EXPECT_NE(h.err.find("no perch"), std::string::npos) << h.err;
}

TEST(ListWithoutAHome, UnsetEmptyOrAFileIsAnErrorAMissingOneIsEmpty) {
  TempDir tmp = TempDir::create("zell-nohome").value();
  write(tmp.path() / "a-file", "x");
  const auto file = (tmp.path() / "a-file").string();
  const auto missing = (tmp.path() / "not-yet").string();
  struct Case {
    const char* name;
    Environment env;
    int code;
    const char* err;
  };
  // In kiv_home_is_a_file HOME is a usable directory, yet the command must fail: a bad KIV_HOME is
  // not passed over in favour of HOME.
  const Case cases[] = {
      {"unset", {}, 1, "no home directory; set HOME or KIV_HOME"},
      {"empty", {{"HOME", ""}, {"USERPROFILE", ""}, {"KIV_HOME", ""}}, 1, "no home directory"},
      {"home_is_a_file", {{"HOME", file}, {"USERPROFILE", file}}, 1, "is not a directory"},
      {"kiv_home_is_a_file", {{"HOME", tmp.path().string()}, {"KIV_HOME", file}}, 1,
       "is not a directory"},
      {"missing_home", {{"HOME", missing}, {"USERPROFILE", missing}}, 0,
       contract::kNoListenersHint.data()},
  };
  for (const auto& c : cases) {
    const auto listed = run_in(c.env, [](const Invocation& inv) { return run_list({}, inv); });
    EXPECT_EQ(listed.code, c.code) << c.name << ": " << listed.err;
    EXPECT_EQ(listed.out, "") << c.name;
    EXPECT_NE(listed.err.find(c.err), std::string::npos) << c.name << ": " << listed.err;
    if (c.code != 0) {
      EXPECT_EQ(listed.err.rfind("zell list: ", 0), 0u) << c.name << ": " << listed.err;
      auto env = c.env;
      // Without a session id whoami would fail for that reason; with one set, the home is what it
      // has to report.
      env.push_back({"ZELL_SESSION_ID", "s"});
      const auto who = run_in(env, [](const Invocation& inv) { return run_whoami(inv); });
      EXPECT_EQ(who.code, 1) << c.name;
      EXPECT_NE(who.err.find("zell whoami: "), std::string::npos) << c.name << ": " << who.err;
      EXPECT_NE(who.err.find(c.err), std::string::npos) << c.name << ": " << who.err;
    }
  }
}

}  // namespace
