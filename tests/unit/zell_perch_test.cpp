// Perches: which ids are valid, how a command opens its perch home, what is at a path, and the
// lock that keeps one listener a perch.
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "zell/perch_lock.h"
#include "zell/perch_paths.h"
#include "zell/perch_state.h"
#include "zell_tool_test_home.h"

using namespace zell::tool_test;

namespace {

// A refused id must fail on its own, so every loop iteration names the id in its failure message.
// The cases sit at both edges of the rule: 64 characters pass and 65 fail, a trailing dot as in
// "x." passes and a leading one as in ".hidden" fails.
TEST(PerchId, AcceptsOnlyTheSafeAlphabet) {
  const std::string max(64, 'a');
  // c_str() keeps every element a const char*, since a braced list of mixed types would not
  // compile here; each element becomes a std::string as the loop reaches it.
  for (const std::string id : {"a", "Z9", "a-b_c.d", "x.", "fix-d-defer-test", max.c_str()}) {
    EXPECT_TRUE(is_valid_perch_id(id)) << id;
  }
  const std::string too_long(65, 'a');
  // Path separators of both kinds, "." and ".." are in the list because an id that passed with
  // them could name a directory other than its own. The last two bytes of "caf\xC3\xA9" are one
  // UTF-8 letter, refused although it is a letter.
  for (const std::string id :
       {"", ".", "..", ".hidden", "../x", "a/b", "a\\b", "/abs", "a b", "a:b", "caf\xC3\xA9",
        too_long.c_str()}) {
    EXPECT_FALSE(is_valid_perch_id(id)) << id;
  }
  // The length 3 is given because a plain literal would end at the NUL and leave "a", which is
  // valid.
  EXPECT_FALSE(is_valid_perch_id(std::string("a\0b", 3)));
}

TEST(PerchId, BadIdsAreRefusedWithExit2AndCreateNothing) {
  Home h;
  PollRequest bad_id = poll_once("../escape");
  // The id itself is valid here, so only the parent can be the cause of the refusal.
  PollRequest bad_parent = poll_once("fine");
  bad_parent.parent = "../up";
  EXPECT_EQ(h.poll(bad_id), 2);
  EXPECT_NE(h.err.find("invalid perch id"), std::string::npos) << h.err;
  EXPECT_EQ(h.poll(bad_parent), 2);
  EXPECT_NE(h.err.find("invalid parent id"), std::string::npos) << h.err;
  EXPECT_EQ(h.start({"a/b", std::nullopt, false}), 2);
  EXPECT_EQ(h.stop({std::string(".."), false}), 2);
  EXPECT_FALSE(present(h.kiv())) << "nothing may be created for a bad id";
  // Taken from the home directory, "../escape" would land beside it, so that place is checked as
  // well as the inside of the home.
  EXPECT_FALSE(present(h.path().parent_path() / "escape"));
}

// Every command that works on perches opens alike: an invalid id ends it with 2 before the home
// is looked for, then a missing home ends it with 1, each in the command's own words.
TEST(CommandOpening, InvalidIdsFirstThenAMissingHome) {
  using Command = std::function<int(const Invocation&)>;
  const std::string rule =
      ": use 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'\n";
  const std::string no_home = ": no home directory; set HOME or KIV_HOME\n";
  PollRequest bad_parent = poll_once("ok");
  bad_parent.parent = "..";
  // These helpers capture the request or id by value, so each Command in the table owns its copy
  // and can run long after the temporary it was built from is gone.
  const auto poll = [](PollRequest req) -> Command {
    return [req](const Invocation& inv) { return run_poll(req, inv); };
  };
  const auto start = [](std::string id) -> Command {
    return [id](const Invocation& inv) { return run_live_start({id, std::nullopt, false}, inv); };
  };
  const auto stop = [](LiveStopRequest req) -> Command {
    return [req](const Invocation& inv) { return run_live_stop(req, inv); };
  };
  struct Case {
    const char* name;
    Command command;
    int code;
    std::string err;
  };
  // The bad-id rows run without a home too. Their exit code 2, rather than 1, is what proves that
  // the id is checked first.
  const Case cases[] = {
      {"poll_bad_id", poll(poll_once("a/b")), 2, "zell poll: invalid perch id \"a/b\"" + rule},
      {"poll_bad_parent", poll(bad_parent), 2, "zell poll: invalid parent id \"..\"" + rule},
      {"poll", poll(poll_once("ok")), 1, "zell poll" + no_home},
      {"live_start_bad_id", start("a b"), 2, "zell live start: invalid agent id \"a b\"" + rule},
      {"live_start", start("ok"), 1, "zell live start" + no_home},
      {"live_stop_bad_id", stop({".x", false}), 2,
       "zell live stop: invalid agent id \".x\"" + rule},
      {"live_stop", stop({"ok", false}), 1, "zell live stop" + no_home},
      {"live_stop_all", stop({std::nullopt, true}), 1, "zell live stop" + no_home},
      {"list", [](const Invocation& inv) { return run_list({}, inv); }, 1, "zell list" + no_home},
      {"whoami", run_whoami, 1, "zell whoami" + no_home},
  };
  for (const auto& c : cases) {
    // The environment passed names neither HOME nor KIV_HOME, which is what leads the rows with
    // valid ids to the missing home.
    const auto ran = run_in({{"ZELL_SESSION_ID", "s"}}, c.command);
    EXPECT_EQ(ran.code, c.code) << c.name;
    EXPECT_EQ(ran.out, "") << c.name;
    EXPECT_EQ(ran.err, c.err) << c.name;
  }
}

TEST(Presence, TellsNothingThereFromAStatusThatCannotBeRead) {
  TempDir tmp = TempDir::create("zell-presence-test").value();
  write(tmp.path() / "file", "x");
  fs::create_directories(tmp.path() / "dir");
  struct Case {
    const char* name;
    fs::path path;
    Presence expected;
  };
  // A path below a regular file counts as absent, just like one below a missing directory: nothing
  // can exist there, so the answer is certain.
  std::vector<Case> cases = {
      {"missing", tmp.path() / "missing", Presence::absent},
      {"below_a_missing_directory", tmp.path() / "missing" / "x", Presence::absent},
      {"below_a_file", tmp.path() / "file" / "x", Presence::absent},
      {"file", tmp.path() / "file", Presence::present},
      {"directory", tmp.path() / "dir", Presence::present},
  };
#ifndef _WIN32
  fs::create_symlink(tmp.path() / "missing", tmp.path() / "dangling");
  fs::create_symlink(tmp.path() / "loop", tmp.path() / "loop");
  // The link itself is there even though its target is not, so the name is taken. Links on the way
  // to a path are still followed, which is why the loop below ends in unknown.
  cases.push_back({"dangling_link", tmp.path() / "dangling", Presence::present});
  cases.push_back({"through_a_loop_of_links", tmp.path() / "loop" / "x", Presence::unknown});
  cases.push_back({"name_too_long", tmp.path() / std::string(300, 'n'), Presence::unknown});
#endif
  for (const auto& c : cases) {
    // Starts out as an error so that a present or absent answer passes only if presence_of clears
    // it.
    std::error_code why = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(presence_of(c.path, &why), c.expected) << c.name;
    EXPECT_EQ(static_cast<bool>(why), c.expected == Presence::unknown) << c.name << ": " << why;
    EXPECT_EQ(presence_of(c.path), c.expected) << c.name << " without asking why";
  }
}

TEST(PerchLockTest, OneHolderAtATimeAndFreeAgainOnceReleased) {
  TempDir tmp = TempDir::create("zell-lock-test").value();
  auto taken = PerchLock::take(tmp.path());
  ASSERT_TRUE(taken) << taken.error().error.message();
  // Held in an optional so that reset() can release the lock at a chosen point, before the scope
  // ends.
  std::optional<PerchLock> first(std::move(taken).value());
  {
    const auto second = PerchLock::take(tmp.path());
    ASSERT_FALSE(second) << "taken twice";
    EXPECT_TRUE(second.error().busy);
    // Busy is an answer, not a failure, so no system error comes with it. The missing directory
    // below gives the reverse: an error and not busy.
    EXPECT_FALSE(second.error().error) << second.error().error.message();
  }
  first.reset();
  {
    const auto second = PerchLock::take(tmp.path());
    EXPECT_TRUE(second) << second.error().error.message();
  }
  const auto missing = PerchLock::take(tmp.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().busy) << "a lock file that cannot be made is no busy lock";
  EXPECT_TRUE(missing.error().error) << "no reason given";
}

// take_perch_lock answers the lock, or the exit code after saying why: a perch another process
// holds is a duplicate once the wait is over, however long the tries took while a test's hook
// plays that process; a lock file that cannot be opened is an error of its own.
TEST(PerchLockTest, TakePerchLockSaysWhyItStopsOrHoldsTheLock) {
  struct Case {
    const char* name;
    bool held_by_another;
    bool released_at_first_retry;  // by the hook, with no wait left
    bool lock_file_a_directory;
    std::optional<int> code;
    std::string err;  // with DIR for the perch directory
  };
  const std::vector<Case> cases{
      {"free", false, false, false, std::nullopt, ""},
      {"held", true, false, false, contract::kDuplicateExitCode,
       "DUPLICATE: perch p is already polled by a running process\n"},
      {"released while the hook holds the tries", true, true, false, std::nullopt, ""},
#ifndef _WIN32
      {"lock file a directory", false, false, true, 1,
       "zell poll: cannot lock perch DIR: Is a directory\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp = TempDir::create("zell-lock-test").value();
    const auto dir = tmp.path() / "p";
    fs::create_directories(dir);
    // A directory under the lock file's name makes opening it fail, whatever rights the test runs
    // with.
    if (c.lock_file_a_directory) fs::create_directory(dir / fs::path(kPerchLockFile));
    std::optional<PerchLock> other;
    if (c.held_by_another) {
      auto taken = PerchLock::take(dir);
      ASSERT_TRUE(taken);
      other.emplace(std::move(taken).value());
    }
    if (c.released_at_first_retry) {
      // Releases the other holder at the first retry. With a wait of 0 ms, the row passes only if
      // the lock is tried once more after the hook has run, even though no time is left.
      set_perch_lock_retry_hook([&](int retry) {
        if (retry == 1) other.reset();
      });
    }
    std::ostringstream out, err;
    const Invocation inv{{}, {}, std::nullopt, kToolPid, kToolPid, out, err};
    std::optional<PerchLock> lock;
    const auto code = take_perch_lock(dir, "poll", "p", lock, inv, std::chrono::milliseconds(0));
    // The hook refers to this iteration's `other`, so it has to be cleared before that goes out of
    // scope and before the next row runs.
    set_perch_lock_retry_hook({});
    EXPECT_EQ(code, c.code);
    // Exactly one of the two comes back: a lock and no code, or a code and no lock.
    EXPECT_EQ(lock.has_value(), !c.code.has_value());
    EXPECT_EQ(err.str(), zell::unit_test::replace_all(c.err, "DIR", dir.string()));
  }
}

}  // namespace
