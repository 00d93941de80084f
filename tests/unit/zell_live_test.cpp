// `zell live start` and `zell live stop`: the agent's perch and its psyche perch.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/path.h"
#include "text/quote.h"
#include "zell/perch_lock.h"
#include "zell/perch_state.h"
#include "zell_tool_test_home.h"

using namespace zell::tool_test;
using zell::text::json_string;  // how the tool quotes a path in a message

namespace {

// Follows a live agent from start to stop: a start lays out the agent's perch and a psyche perch
// nested below it, and a stop marks both offline. A start also moves or merges a legacy psyche
// perch from the flat place beside the agent, and several tests check that a start that fails
// loses nothing there. The tests seed a home, run the commands and then read the files left on
// disk. Where a perch has to be busy, the test holds its PerchLock itself, and the command goes
// through once that is released.
TEST(LiveStart, FreshStartNestsThePsychePerchAndNeverWritesTheFlatPlace) {
  Home h;
  // The request holds the id, the period and pulse_psyche in this order, as the fields of
  // info.json show below.
  ASSERT_EQ(h.start({"nestp", 30, true}), 0) << h.err;
  const auto agent = h.root() / "nestp";
  const auto psyche = agent / "nested" / "nestp-psyche";
  for (const auto& dir : {agent, psyche}) {
    EXPECT_TRUE(present(dir / "ready")) << dir;
    EXPECT_TRUE(fs::is_directory(dir / "inbox")) << dir;
    EXPECT_EQ(read_file(dir / "status"), "online") << dir;
  }
  EXPECT_FALSE(present(h.root() / "nestp-psyche"));
  const auto agent_info = nlohmann::json::parse(read_file(agent / "info.json"));
  EXPECT_EQ(agent_info.at("state"), "live");
  EXPECT_EQ(agent_info.at("period"), 30);
  EXPECT_EQ(agent_info.at("pulse_psyche"), true);
  const auto psyche_info = nlohmann::json::parse(read_file(psyche / "info.json"));
  EXPECT_EQ(psyche_info.at("zell_id"), "nestp-psyche");
  EXPECT_EQ(psyche_info.at("state"), "psyche");
  EXPECT_EQ(psyche_info.at("mode"), "poll");
}

// The perch moves as a whole, so a file that is no part of a perch, such as notes.txt, comes along
// with the inbox. The record is kept and then updated: session_id stays, while the pid becomes
// that of this start's owner.
TEST(LiveStart, RelocatesTheLegacyFlatPsychePerchWithEverythingInIt) {
  Home h;
  const auto legacy = h.root() / "relo-psyche";
  seed_perch(legacy,
             R"({"zell_id":"relo-psyche","started":"2026-05-21T00:00:00Z","mode":"poll",)"
             R"("pid":4294967295,"session_id":"phase25-relo","state":"psyche"})");
  write(legacy / "inbox" / "one.msg", "first");
  write(legacy / "inbox" / "two.msg", "second");
  write(legacy / "notes.txt", "keep me");

  ASSERT_EQ(h.start({"relo", std::nullopt, false}), 0) << h.err;
  const auto nested = h.root() / "relo" / "nested" / "relo-psyche";
  EXPECT_FALSE(present(legacy));
  EXPECT_EQ(read_file(nested / "inbox" / "one.msg"), "first");
  EXPECT_EQ(read_file(nested / "inbox" / "two.msg"), "second");
  EXPECT_EQ(read_file(nested / "notes.txt"), "keep me");
  const auto info = nlohmann::json::parse(read_file(nested / "info.json"));
  EXPECT_EQ(info.at("session_id"), "phase25-relo") << "the moved record is kept";
  EXPECT_EQ(info.at("pid"), kToolPid) << "and now names this start's owner";
  EXPECT_TRUE(present(nested / "ready"));
}

// The legacy record is valid JSON with numbers where text belongs. Such fields cannot be kept the
// way a proper session_id is, so mode becomes poll and session_id some string.
TEST(LiveStart, APsycheRecordWhoseModeOrSessionIsNoTextGetsThemAnew) {
  Home h;
  seed_perch(h.root() / "odd-psyche", R"({"zell_id":"odd-psyche","pid":0,"mode":3,"session_id":7})");
  ASSERT_EQ(h.start({"odd", std::nullopt, false}), 0) << h.err;
  const auto info = nlohmann::json::parse(read_file(h.root() / "odd" / "nested" / "odd-psyche" / "info.json"));
  EXPECT_EQ(info.at("mode"), "poll") << info;
  EXPECT_TRUE(info.at("session_id").is_string()) << info;
}

TEST(LiveStart, MergesLegacyIntoAnExistingNestedPerchWithoutOverwriting) {
  Home h;
  const auto legacy = h.root() / "both-psyche";
  const auto nested = h.root() / "both" / "nested" / "both-psyche";
  seed_perch(nested, R"({"zell_id":"both-psyche","pid":0,"session_id":"nested-wins"})", false);
  write(nested / "inbox" / "same.msg", "nested copy");
  seed_perch(legacy, R"({"zell_id":"both-psyche","pid":0,"session_id":"legacy"})");
  write(legacy / "inbox" / "same.msg", "legacy copy");
  write(legacy / "inbox" / "legacy-same.msg", "name taken too");
  write(legacy / "inbox" / "only-legacy.msg", "unique");
  // A file of both that is not the perch's own, and a directory that is no inbox.
  write(nested / "notes.txt", "nested notes");
  write(legacy / "notes.txt", "legacy notes");
  write(legacy / "drafts" / "d.msg", "a draft");

  ASSERT_EQ(h.start({"both", std::nullopt, false}), 0) << h.err;
  EXPECT_FALSE(present(legacy));
  EXPECT_EQ(nlohmann::json::parse(read_file(nested / "info.json")).at("session_id"), "nested-wins");
  // Every message of both places is there, each with its own contents.
  std::multiset<std::string> bodies;
  for (const auto& e : fs::directory_iterator(nested / "inbox")) bodies.insert(read_file(e.path()));
  EXPECT_EQ(bodies, (std::multiset<std::string>{"nested copy", "legacy copy", "name taken too",
                                                "unique"}));
  EXPECT_EQ(read_file(nested / "inbox" / "same.msg"), "nested copy");
  EXPECT_EQ(read_file(nested / "inbox" / "only-legacy.msg"), "unique");
  EXPECT_EQ(read_file(nested / "notes.txt"), "nested notes");
  std::multiset<std::string> notes;
  for (const auto& e : fs::directory_iterator(nested)) {
    if (e.is_regular_file() && e.path().extension() == ".txt") notes.insert(read_file(e.path()));
  }
  EXPECT_EQ(notes, (std::multiset<std::string>{"nested notes", "legacy notes"}));
  EXPECT_EQ(read_file(nested / "drafts" / "d.msg"), "a draft");
}

// A legacy message whose name the nested inbox already has moves in as "legacy-NAME", then
// "legacy-2-NAME", and so on.
TEST(LiveStart, ALegacyMessageWhoseNameIsTakenMovesInUnderTheFirstFreeLegacyName) {
  struct Case {
    std::set<std::string> nested_names;
    std::set<std::string> after;
  };
  // In the last row m.msg, legacy-m.msg and legacy-2-m.msg are all taken, so the message becomes
  // legacy-3-m.msg. The first try has no number and counting begins at 2, so there is no
  // legacy-1-m.msg.
  const std::vector<Case> cases = {
      {{"m.msg"}, {"m.msg", "legacy-m.msg"}},
      {{"m.msg", "legacy-m.msg"}, {"m.msg", "legacy-m.msg", "legacy-2-m.msg"}},
      {{"m.msg", "legacy-m.msg", "legacy-2-m.msg"},
       {"m.msg", "legacy-m.msg", "legacy-2-m.msg", "legacy-3-m.msg"}},
  };
  for (const Case& c : cases) {
    Home h;
    const auto nested = h.root() / "n" / "nested" / "n-psyche";
    seed_perch(nested, R"({"zell_id":"n-psyche","pid":0})", false);
    for (const auto& name : c.nested_names) write(nested / "inbox" / name, "nested");
    seed_perch(h.root() / "n-psyche", R"({"zell_id":"n-psyche","pid":0})");
    write(h.root() / "n-psyche" / "inbox" / "m.msg", "legacy");
    ASSERT_EQ(h.start({"n", std::nullopt, false}), 0) << h.err;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(nested / "inbox")) {
      names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, c.after);
  }
}

TEST(LiveStart, ALegacyPerchThatCannotBeMovedStaysWhereItWas) {
  {
    Home h;  // a file where the legacy directory should be
    write(h.root() / "f-psyche", "not a perch");
    EXPECT_EQ(h.start({"f", std::nullopt, false}), 1);
    EXPECT_NE(h.err.find("not a directory"), std::string::npos) << h.err;
    EXPECT_EQ(read_file(h.root() / "f-psyche"), "not a perch");
    EXPECT_FALSE(present(h.root() / "f" / "ready"));
  }
  {
    Home h;  // a file where the nested place should be
    const auto legacy = seed_perch(h.root() / "g-psyche", R"({"pid":0})");
    write(legacy / "inbox" / "m.msg", "msg");
    write(h.root() / "g" / "nested", "in the way");
    EXPECT_EQ(h.start({"g", std::nullopt, false}), 1);
    EXPECT_NE(h.err.find("not a directory"), std::string::npos) << h.err;
    EXPECT_EQ(read_file(legacy / "inbox" / "m.msg"), "msg");
    EXPECT_EQ(read_file(legacy / "info.json"), R"({"pid":0})");
    EXPECT_FALSE(present(h.root() / "g" / "ready"));
  }
  {
    Home h;  // a file where the nested perch's inbox should be: the merge names it
    const auto legacy = seed_perch(h.root() / "i-psyche", R"({"pid":0})");
    write(legacy / "inbox" / "m.msg", "msg");
    const auto nested_inbox = h.root() / "i" / "nested" / "i-psyche" / "inbox";
    write(nested_inbox, "in the way");
    EXPECT_EQ(h.start({"i", std::nullopt, false}), 1);
    const auto nested = nested_inbox.parent_path();
    const std::string told = "zell live start: cannot merge the legacy psyche perch " +
                             json_string(zell::text::path_bytes(legacy)) + " into " +
                             json_string(zell::text::path_bytes(nested)) + " (at " +
                             json_string(zell::text::path_bytes(nested_inbox)) + "): ";
    EXPECT_EQ(h.err.substr(0, told.size()), told);
    EXPECT_EQ(h.err.substr(h.err.size() - 22), "; nothing was deleted\n") << h.err;
    EXPECT_EQ(read_file(legacy / "inbox" / "m.msg"), "msg");
    EXPECT_EQ(read_file(nested_inbox), "in the way");
    EXPECT_FALSE(present(h.root() / "i" / "ready"));
  }
}

TEST(LiveStart, RefusesARunningAgentOrAPerchHeldByAListener) {
  Home h;
  ASSERT_EQ(h.start({"busy", std::nullopt, false}), 0) << h.err;
  const auto before = read_file(h.root() / "busy" / "info.json");
  // Asks for another period and pulse_psyche than the running agent has, so that a write to
  // info.json would show in the comparison below.
  EXPECT_EQ(h.start({"busy", 5, true}), 1);
  EXPECT_NE(h.err.find("already running"), std::string::npos) << h.err;
  EXPECT_EQ(read_file(h.root() / "busy" / "info.json"), before);

  // The test takes no lock here: a record of a listener with a live pid is enough to have the
  // start refused.
  seed_perch(h.root() / "held", info_text("held", kLivePid, "t", "listener"));
  EXPECT_EQ(h.start({"held", std::nullopt, false}), 1);
  EXPECT_NE(h.err.find("listener"), std::string::npos) << h.err;
  EXPECT_FALSE(present(h.root() / "held" / "nested"));
}

// The lock of the perch `dir`, as another command holds it; none, after a failure of the test,
// when it cannot be taken.
std::optional<PerchLock> held_lock(const fs::path& dir) {
  auto taken = PerchLock::take(dir);
  if (taken) return std::move(taken).value();
  ADD_FAILURE() << "cannot take the lock of " << dir << ": "
                << (taken.error().busy ? "busy" : taken.error().error.message());
  return std::nullopt;
}

TEST(LiveStart, ClaimsTheAgentsPerchUnderItsLockAndLeavesAPolledLegacyPerchAlone) {
  {
    Home h;  // a poll holds the agent's perch: the start is refused as a duplicate
    fs::create_directories(h.root() / "held");
    const auto poll = held_lock(h.root() / "held");
    ASSERT_TRUE(poll);
    EXPECT_EQ(h.start({"held", std::nullopt, false}), 1);
    EXPECT_EQ(h.err, "DUPLICATE: perch held is already polled by a running process\n");
    EXPECT_FALSE(present(h.root() / "held" / "info.json"));
    EXPECT_FALSE(present(h.root() / "held" / "nested"));
  }
  {
    Home h;  // a poll holds the legacy psyche perch: nothing is moved from under it
    const auto legacy = seed_perch(h.root() / "old-psyche", info_text("old-psyche", kLivePid,
                                                                      "t", "psyche"));
    write(legacy / "inbox" / "m.msg", "keep");
    auto poll = held_lock(legacy);
    ASSERT_TRUE(poll);
    EXPECT_EQ(h.start({"old", std::nullopt, false}), 1);
    EXPECT_NE(h.err.find("legacy psyche perch"), std::string::npos) << h.err;
    EXPECT_NE(h.err.find("polled by a running process"), std::string::npos) << h.err;
    EXPECT_EQ(read_file(legacy / "inbox" / "m.msg"), "keep");
    EXPECT_FALSE(present(h.root() / "old" / "nested"));
    EXPECT_FALSE(present(h.root() / "old" / "ready"));
    poll.reset();  // once that poll has ended, the start moves it
    EXPECT_EQ(h.start({"old", std::nullopt, false}), 0) << h.err;
    EXPECT_EQ(read_file(h.root() / "old" / "nested" / "old-psyche" / "inbox" / "m.msg"), "keep");
  }
  {
    Home h;  // a lock no poll can take (a directory in its place) holds no poll: the perch moves
    const auto legacy = seed_perch(h.root() / "odd-psyche", R"({"pid":0})");
    fs::create_directories(legacy / std::string(kPerchLockFile));
    write(legacy / "inbox" / "m.msg", "keep");
    ASSERT_FALSE(PerchLock::take(legacy)) << "the lock could be taken after all";
    EXPECT_EQ(h.start({"odd", std::nullopt, false}), 0) << h.err;
    EXPECT_FALSE(present(legacy));
    EXPECT_EQ(read_file(h.root() / "odd" / "nested" / "odd-psyche" / "inbox" / "m.msg"), "keep");
  }
}

// The starter's process stays alive throughout, so a stop that left the perch looking as if that
// process still owned it would make the second poll fail as a duplicate.
TEST(LiveStop, AStoppedAgentsPerchCanBePolledWhileItsStarterLives) {
  Home h;
  h.parent_pid = static_cast<std::uint32_t>(kLivePid);  // the shell that starts and stops it
  ASSERT_EQ(h.start({"bob", std::nullopt, false}), 0) << h.err;
  EXPECT_EQ(h.poll(poll_once("bob")), 1) << "a running agent's perch is taken";
  EXPECT_EQ(h.err.rfind("DUPLICATE:", 0), 0u) << h.err;
  ASSERT_EQ(h.stop({std::string("bob"), false}), 0) << h.err;
  EXPECT_EQ(h.poll(poll_once("bob")), 0) << h.err;
  EXPECT_EQ(h.err.find("DUPLICATE"), std::string::npos) << h.err;
}

// A perch that cannot be made stops the start, naming it; the agent's perch is not left online.
TEST(LiveStart, APsychePerchThatCannotBeLaidOutFailsAndLeavesTheAgentOffline) {
  struct Case {
    const char* what;
    fs::path blocker;  // a file in the way, below the agent's perch ("": the perch itself)
    fs::path perch;    // the perch the failure names, below the agent's perch
    bool agent_laid_out;
    bool named_quoted;  // laid out (quoted), or before its lock (as it is)
  };
  const Case cases[] = {
      {"a file where the nested perches belong", "nested", fs::path("nested") / "blocked-psyche",
       true, true},
      {"a file where the agent's inbox belongs", "inbox", "", false, true},
      {"a file where the agent's perch belongs", "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    const auto agent = h.root() / "blocked";
    const auto blocker = c.blocker.empty() ? agent : agent / c.blocker;
    write(blocker, c.what);
    EXPECT_EQ(h.start({"blocked", 30, false}), 1);
    const auto perch = c.perch.empty() ? agent : agent / c.perch;
    const auto named = zell::text::path_bytes(perch);
    const std::string told = "zell live start: cannot create perch " +
                             (c.named_quoted ? json_string(named) : named) + ": ";
    EXPECT_EQ(h.err.substr(0, told.size()), told);
    EXPECT_GT(h.err.size(), told.size() + 1) << "no reason given: " << h.err;
    EXPECT_EQ(h.out, "");
    if (c.agent_laid_out) {
      EXPECT_FALSE(present(agent / "ready"));
      EXPECT_EQ(read_file(agent / "status"), "offline");
    }
    EXPECT_EQ(read_file(blocker), c.what);
  }
}

// A stop leaves the directories and status files behind and removes ready. The second start checks
// that these leftovers do not count as a running agent.
TEST(LiveStop, MarksAgentAndPsycheOfflineAndAllowsAFreshStart) {
  Home h;
  ASSERT_EQ(h.start({"a1", std::nullopt, false}), 0) << h.err;
  ASSERT_EQ(h.stop({std::string("a1"), false}), 0) << h.err;
  for (const auto& dir : {h.root() / "a1", h.root() / "a1" / "nested" / "a1-psyche"}) {
    EXPECT_FALSE(present(dir / "ready")) << dir;
    EXPECT_EQ(read_file(dir / "status"), "offline") << dir;
  }
  EXPECT_EQ(h.start({"a1", std::nullopt, false}), 0) << h.err;
}

// The exit codes differ by case: 1 for an id that is no live agent, 2 for a request with neither
// an id nor all, and 0 for all with nothing to stop, which only gets a note on standard error.
TEST(LiveStop, UnknownIdsMissingTargetsAndStopAll) {
  Home h;
  EXPECT_EQ(h.stop({std::string("ghost"), false}), 1);
  EXPECT_NE(h.err.find("no live agent named ghost"), std::string::npos) << h.err;
  seed_perch(h.root() / "plain", info_text("plain", kLivePid, "t", "listener"));
  EXPECT_EQ(h.stop({std::string("plain"), false}), 1) << "a listener is no live agent";
  EXPECT_TRUE(present(h.root() / "plain" / "ready"));
  EXPECT_EQ(h.stop({std::nullopt, false}), 2);

  ASSERT_EQ(h.start({"x1", std::nullopt, false}), 0);
  ASSERT_EQ(h.start({"x2", std::nullopt, false}), 0);
  EXPECT_EQ(h.stop({std::nullopt, true}), 0);
  EXPECT_EQ(h.out, "stopped live agent x1\nstopped live agent x2\n");
  EXPECT_FALSE(present(h.root() / "x1" / "ready"));
  EXPECT_FALSE(present(h.root() / "x2" / "nested" / "x2-psyche" / "ready"));
  EXPECT_TRUE(present(h.root() / "plain" / "ready")) << "--all stops live agents only";
  EXPECT_EQ(h.stop({std::nullopt, true}), 0);
  EXPECT_NE(h.err.find("No live agents"), std::string::npos);
}

// A merge into a nested psyche perch whose entries cannot be looked at (here their paths are
// longer than the system takes) stops before it deletes or moves anything of the legacy perch,
// whichever of its entries it comes to.
TEST(LiveStart, AMergeThatCannotLookIntoTheNestedPerchLosesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the limit on the length of a path is a POSIX one here";
#else
  // The nested perch's path is 4088 bytes long: it and its inbox can be named, no file in either
  // (PATH_MAX, 4096 bytes with the terminating NUL).
  const std::size_t nested_length = 4088;
  const std::string below_home = "/zellery/m/nested/m-psyche";
  const std::pair<const char*, const char*> cases[] = {
      {"own_file_of_the_nested_perch", "info.json"},
      {"other_file", "notes.txt"},
      {"inbox_message", "inbox/m.msg"},
  };
  for (const auto& [name, entry] : cases) {
    TempDir tmp = TempDir::create("zell-long-home").value();
    std::string kiv = tmp.path().string();
    while (kiv.size() + below_home.size() < nested_length) {
      std::size_t left = nested_length - below_home.size() - kiv.size();
      std::size_t part = std::min<std::size_t>(200, left - 1);
      if (left - part - 1 == 1) --part;  // never leave room for a "/" alone
      kiv += "/" + std::string(part, 'd');
    }
    const fs::path nested = kiv + below_home;
    ASSERT_EQ(nested.string().size(), nested_length) << name;
    fs::create_directories(nested / "inbox");
    ASSERT_EQ(presence_of(nested / "info.json"), Presence::unknown) << name;
    const fs::path legacy = fs::path(kiv) / "zellery" / "m-psyche";
    write(legacy / entry, "keep");

    const auto started = run_in({{"HOME", tmp.path().string()}, {"KIV_HOME", kiv}},
                                [](const Invocation& inv) {
                                  return run_live_start({"m", std::nullopt, false}, inv);
                                });
    EXPECT_EQ(started.code, 1) << name;
    EXPECT_NE(started.err.find("nothing was deleted"), std::string::npos) << name << ": "
                                                                          << started.err;
    EXPECT_EQ(read_file(legacy / entry), "keep") << name;
  }
#endif
}

}  // namespace

namespace {

TEST(LiveStop, WaitsForTheAgentsLockAndChangesNothingWhileAnotherCommandKeepsIt) {
  Home h;
  ASSERT_EQ(h.start({"ag", std::nullopt, false}), 0) << h.err;
  const auto agent = h.root() / "ag";
  const auto psyche = agent / "nested" / "ag-psyche";
  auto other = held_lock(agent);  // a start of the agent, still at work
  ASSERT_TRUE(other);

  EXPECT_EQ(h.stop({std::string("ag"), false}), 1) << "stopped under another command's feet";
  EXPECT_EQ(h.err, "DUPLICATE: perch ag is already polled by a running process\n");
  EXPECT_EQ(h.out, "");
  EXPECT_TRUE(present(agent / "ready"));
  EXPECT_TRUE(present(psyche / "ready"));

  std::thread done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.reset();
  });
  EXPECT_EQ(h.stop({std::string("ag"), false}), 0) << h.err;
  done.join();
  EXPECT_EQ(h.out, "stopped live agent ag\n");
  EXPECT_FALSE(present(agent / "ready"));
  EXPECT_FALSE(present(psyche / "ready"));
}

// "-psyche" adds 7 characters, so an id of 57 gives a psyche id of exactly 64, the most allowed,
// and one of 58 gives 65. An id of 64 is within the limit itself, yet too long for a live agent.
TEST(LiveStart, RefusesAnIdWhosePsychePerchIdWouldBeTooLong) {
  for (const std::size_t length : {57, 58, 64}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    Home h;
    const std::string id(length, 'a');
    const int code = h.start({id, std::nullopt, false});
    if (length == 57) {
      ASSERT_EQ(code, 0) << h.err;
      ASSERT_EQ(h.stop({id, false}), 0) << h.err;
      // Checks that the longest psyche id can be used and not just created: a poll that names the
      // agent as parent has to accept all 64 characters.
      PollRequest psyche = poll_once(id + "-psyche");
      psyche.parent = id;
      EXPECT_EQ(h.poll(psyche), 0) << "its psyche perch can be polled: " << h.err;
      continue;
    }
    EXPECT_EQ(code, 2);
    EXPECT_EQ(h.err, "zell live start: agent id " + id + " is too long: its psyche perch id " +
                         id + "-psyche would be over 64 characters; a live agent's id has at "
                              "most 57\n");
    // Not even the root directory may exist, so the length has to be checked before anything is
    // created.
    EXPECT_FALSE(present(h.root())) << "nothing is laid out";
  }
}

}  // namespace

namespace {

// Another command of the agent's id holds its perch's lock when `live start` comes, and does
// something between the start's tries of the lock (a test hook plays it there, so no timing
// decides the interleaving). A start or a stop is waited for; a poll is not outwaited, even one
// whose pulse ends it while the start waits: its perch belongs to the listener that polls again.
TEST(LiveStart, WaitsForAStartOrAStopButNeverOutwaitsAPollThatHoldsTheLock) {
  struct Step {
    bool online = false;  // the perch is (then) marked online for the other process
    std::string state;    // ... with this state
    bool release = false; // the other process lets the lock go
  };
  struct Case {
    const char* name;
    Step before;              // as the start finds the perch
    std::vector<Step> steps;  // after its 1st, 2nd, ... busy try
    int code;
    std::string err;  // the start's standard error: whole, or its beginning when it ends in "..."
  };
  const std::string dup = "DUPLICATE: perch p is already polled by a running process (pid " +
                          std::to_string(kLivePid) + ")\n";
  const Case cases[] = {
      {"a listening poll that its pulse ends after the start's first try",
       {true, "listener"}, {{false, "listener", true}}, 1, dup},
      {"a poll that registers after the start's first try and ends after its second",
       {}, {{true, "listener"}, {false, "listener", true}}, 1, dup},
      {"a poll --live, ended likewise",
       {true, "live"}, {{false, "live", true}}, 1,
       "zell live start: live agent p is already running..."},
      {"a start at work, which lays out its agent and ends",
       {}, {{true, "live", true}}, 1, "zell live start: live agent p is already running..."},
      {"a stop at work, or a refused start, which ends leaving the perch offline",
       {false, "live"}, {{false, "live", true}}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    const auto agent = h.root() / "p";
    fs::create_directories(agent);
    auto other = held_lock(agent);
    ASSERT_TRUE(other);
    const auto play = [&](const Step& s) {
      if (!s.state.empty()) seed_perch(agent, info_text("p", kLivePid, "other", s.state), s.online);
      if (!s.online) (void)mark_offline(agent);
      if (s.release) other.reset();
    };
    if (!c.before.state.empty()) play(c.before);
    set_perch_lock_retry_hook([&](int retry) {
      if (static_cast<std::size_t>(retry) <= c.steps.size()) play(c.steps[retry - 1]);
    });
    const int code = h.start({"p", std::nullopt, false});
    set_perch_lock_retry_hook(nullptr);

    EXPECT_EQ(code, c.code) << h.err;
    if (c.err.size() > 3 && c.err.ends_with("...")) {
      EXPECT_EQ(h.err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << h.err;
    } else {
      EXPECT_EQ(h.err, c.err);
    }
    const auto info = nlohmann::json::parse(read_file(agent / "info.json"));
    if (c.code == 0) {
      EXPECT_EQ(info.at("pid"), kToolPid) << "the start's owner has the perch: " << info;
      EXPECT_TRUE(present(agent / "nested" / "p-psyche" / "ready"));
    } else {
      EXPECT_EQ(info.at("pid"), kLivePid) << "the perch is left to the other process: " << info;
      EXPECT_FALSE(present(agent / "nested")) << "no psyche perch is laid out";
    }
  }
}

}  // namespace
