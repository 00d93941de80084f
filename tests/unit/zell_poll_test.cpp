// `zell poll`: registering a perch, delivering its messages, the pulse, the handoff and the
// duplicate-listener guard.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wait_until.h"
#include "zell/guarded_fs.h"
#include "zell/perch_state.h"
#include "zell_tool_test_home.h"

using namespace zell::tool_test;

namespace {

using zell::unit_test::wait_until;

TEST(Poll, RegistersAFlatPerchDeliversAndMarksItOfflineOnExit) {
  Home h;
  const auto perch = h.root() / "alpha";
  write(perch / "inbox" / "m1.msg", "hi \"there\"\n");
  PollRequest req = poll_once("alpha");
  req.session_id = "sess-1";
  req.mode = "relay";

  ASSERT_EQ(h.poll(req), 0) << h.err;
  const auto info = nlohmann::json::parse(read_file(perch / "info.json"));
  EXPECT_EQ(info.at("zell_id"), "alpha");
  EXPECT_EQ(info.at("pid"), kToolPid);
  EXPECT_EQ(info.at("session_id"), "sess-1");
  EXPECT_EQ(info.at("mode"), "relay");
  EXPECT_EQ(info.at("state"), "listener");
  EXPECT_FALSE(present(perch / "ready"));
  EXPECT_EQ(read_file(perch / "status"), "offline");
  EXPECT_TRUE(fs::is_directory(perch / "inbox"));

  // One event line whose JSON carries the file name and the body intact.
  const std::string head = "EVENT:alpha ";
  ASSERT_EQ(h.out.rfind(head, 0), 0u) << h.out;
  ASSERT_EQ(h.out.back(), '\n');
  const auto event = nlohmann::json::parse(h.out.substr(head.size()));
  EXPECT_EQ(event.at("file"), "m1.msg");
  EXPECT_EQ(event.at("body"), "hi \"there\"\n");
  EXPECT_FALSE(present(perch / "inbox" / "m1.msg")) << "a delivered message is consumed";
}

TEST(Poll, InfoJsonIsValidJsonWhateverTheSessionIdHolds) {
  Home h;
  PollRequest req = poll_once("esc");
  req.session_id = std::string("a\"b\\c\n\x01 \xff", 10);
  ASSERT_EQ(h.poll(req), 0) << h.err;
  const auto info =
      nlohmann::json::parse(read_file(h.root() / "esc" / "info.json"), nullptr, false);
  ASSERT_FALSE(info.is_discarded());
  EXPECT_EQ(info.at("session_id").get<std::string>().substr(0, 8), "a\"b\\c\n\x01 ");
}

TEST(Poll, ParentNestsThePerch) {
  Home h;
  PollRequest req = poll_once("child-id");
  req.parent = "mother";
  ASSERT_EQ(h.poll(req), 0) << h.err;
  const auto nested = h.root() / "mother" / "nested" / "child-id";
  EXPECT_TRUE(present(nested / "info.json"));
  EXPECT_TRUE(present(nested / "status"));
  EXPECT_TRUE(fs::is_directory(nested / "inbox"));
  EXPECT_FALSE(present(h.root() / "child-id"));
  EXPECT_EQ(nlohmann::json::parse(read_file(nested / "info.json")).at("parent"), "mother");
}

TEST(Poll, PulseFiresWhenNoMessageArrives) {
  Home h;
  PollRequest req;
  req.id = "quiet";
  req.pulse_interval = 1;
  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_EQ(h.out, "PULSE_TRIGGER\n");
}

// A poll of `id` that only a delivery ends, on a thread of its own, once its perch is marked
// ready (or it ended first); end() waits for it and answers its exit code.
class WaitingPoll {
 public:
  WaitingPoll(Home& h, const std::string& id) {
    PollRequest req;
    req.id = id;
    req.once = true;
    req.pulse_interval = kOnceNetSeconds;
    thread_ = std::thread([this, &h, req] {
      code_ = h.poll(req);
      done_ = true;
    });
    EXPECT_TRUE(wait_until([&] { return done_ || present(h.root() / id / "ready"); },
                           std::chrono::milliseconds(2)))
        << "the poll never marked its perch ready";
  }
  WaitingPoll(const WaitingPoll&) = delete;
  WaitingPoll& operator=(const WaitingPoll&) = delete;
  ~WaitingPoll() {
    if (thread_.joinable()) thread_.join();
  }
  int end() {
    thread_.join();
    return code_;
  }

 private:
  int code_ = -1;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(Poll, DeliversAMessageThatArrivesWhileWaiting) {
  Home h;
  const auto inbox = h.root() / "waiter" / "inbox";
  WaitingPoll poll(h, "waiter");
  // Written under a work-in-progress name and renamed, as writers do. (Written even when the
  // wait fails, so that a poll that registers late still ends.)
  write(inbox / ".incoming", "late news");
  fs::rename(inbox / ".incoming", inbox / "late.msg");
  EXPECT_EQ(poll.end(), 0);
  EXPECT_NE(h.out.find(R"("body":"late news")"), std::string::npos) << h.out;
  EXPECT_EQ(h.out.find("PULSE_TRIGGER"), std::string::npos) << kWentOn << ": " << h.out;
}

TEST(Poll, SetupEmptiesTheInboxButNeverForAHandoffChild) {
  Home h;
  const auto inbox = h.root() / "s" / "inbox";
  PollRequest req;
  req.id = "s";
  req.setup = true;
  req.pulse_interval = 0;

  write(inbox / "old.msg", "stale");
  h.env = {{"ZELL_HANDOFF_CHILD", "1"}};
  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_TRUE(present(inbox / "old.msg"));

  h.env = {};
  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_FALSE(present(inbox / "old.msg"));
  EXPECT_EQ(h.out, "PULSE_TRIGGER\n");
}

TEST(Poll, LeavesAPerchThatAHandoffChildTookOverOnline) {
  Home h;
  const auto perch = h.root() / "taken";
  WaitingPoll poll(h, "taken");
  // A handoff child registers the perch as its own while this poll still waits.
  const std::string child_info = info_text("taken", kLivePid, "t", "listener");
  write(perch / "info.json", child_info);
  write(perch / "inbox" / ".incoming", "for whoever listens");
  fs::rename(perch / "inbox" / ".incoming", perch / "inbox" / "m.msg");
  EXPECT_EQ(poll.end(), 0) << h.err;
  EXPECT_EQ(h.out.find("PULSE_TRIGGER"), std::string::npos) << kWentOn << ": " << h.out;
  EXPECT_TRUE(present(perch / "ready")) << "the new owner's perch was marked offline";
  EXPECT_EQ(read_file(perch / "status"), "online");
  EXPECT_EQ(read_file(perch / "info.json"), child_info);
}

// A poll that delivered but could not mark its perch offline has not ended cleanly: it says
// why and ends 1, or the perch would stay "online" for a listener that is gone.
TEST(Poll, ASuccessWhosePerchCannotBeMarkedOfflineEndsOne) {
  Home h;
  const auto perch = h.root() / "stuck";
  WaitingPoll poll(h, "stuck");
  // A directory that is not empty cannot be removed as the ready file. (Nothing here throws:
  // the poll must get its message and end, whatever fails.)
  std::error_code ec;
  fs::remove(perch / "ready", ec);
  fs::create_directories(perch / "ready" / "keep", ec);
  EXPECT_FALSE(ec) << ec.message();
  write(perch / "inbox" / ".incoming", "one");
  fs::rename(perch / "inbox" / ".incoming", perch / "inbox" / "m.msg", ec);
  EXPECT_EQ(poll.end(), 1) << h.err;
  EXPECT_NE(h.out.find(R"("body":"one")"), std::string::npos) << h.out;
  EXPECT_EQ(h.err.rfind("zell poll: cannot remove " + (perch / "ready").string() + ": ", 0), 0u) << h.err;
}

TEST(Poll, DeliversOldestFirstAndSkipsWorkInProgress) {
  struct Message {
    std::string name;
    int age_minutes;  // how long ago it was written
  };
  struct Case {
    const char* what;
    std::vector<Message> inbox;
    std::vector<std::string> delivered;  // in order
  };
  const Case cases[] = {
      {"the older message first, though its name sorts last",
       {{"b.msg", 3}, {"a.msg", 1}, {"c.msg", 2}},
       {"b.msg", "c.msg", "a.msg"}},
      {"same time: by name", {{"y.msg", 5}, {"x.msg", 5}}, {"x.msg", "y.msg"}},
      {"half-written and hidden files stay where they are",
       {{"half.tmp", 9}, {".hidden", 9}, {"whole.msg", 1}},
       {"whole.msg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    const auto inbox = h.root() / "ordered" / "inbox";
    const auto now = fs::file_time_type::clock::now();
    for (const auto& m : c.inbox) {
      write(inbox / m.name, "body of " + m.name);
      fs::last_write_time(inbox / m.name, now - std::chrono::minutes(m.age_minutes));
    }
    PollRequest req;
    req.id = "ordered";
    req.pulse_interval = 0;  // every message found at once, then the pulse
    ASSERT_EQ(h.poll(req), 0) << h.err;

    std::string expected;
    for (const auto& name : c.delivered) {
      expected += "EVENT:ordered " +
                  nlohmann::ordered_json{{"file", name}, {"body", "body of " + name}}.dump() + "\n";
    }
    EXPECT_EQ(h.out, expected + "PULSE_TRIGGER\n");
    for (const auto& m : c.inbox) {
      const bool delivered =
          std::find(c.delivered.begin(), c.delivered.end(), m.name) != c.delivered.end();
      EXPECT_EQ(present(inbox / m.name), !delivered) << m.name;
    }
  }
}

TEST(Poll, HandoffChildDeliversButLeavesEveryInboxFileInPlace) {
  Home h;
  const auto perch = seed_perch(h.root() / "keep",
                                info_text("keep", kLivePid, "test", "listener"));
  write(perch / "inbox" / "foo.msg", "hello from foo");
  write(perch / "inbox" / "bar.msg", "hello from bar");
  write(perch / "inbox" / "odd.msg", "caf\xe9");  // not UTF-8: told once, never delivered
  h.env = {{"ZELL_HANDOFF_CHILD", "1"}};
  PollRequest req;
  req.id = "keep";
  req.pulse_interval = 1;  // stream mode: both messages, then the pulse

  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_EQ(h.err, "zell poll: message odd.msg is not UTF-8 text; left in the inbox undelivered\n");
  EXPECT_EQ(h.out.find("odd.msg"), std::string::npos) << h.out;
  EXPECT_EQ(read_file(perch / "inbox" / "odd.msg"), "caf\xe9");
  EXPECT_NE(h.out.find(R"("file":"foo.msg")"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find(R"("file":"bar.msg")"), std::string::npos) << h.out;
  EXPECT_EQ(h.out.find("foo.msg"), h.out.rfind("foo.msg")) << "delivered once only: " << h.out;
  EXPECT_NE(h.out.find("PULSE_TRIGGER"), std::string::npos);
  EXPECT_EQ(read_file(perch / "inbox" / "foo.msg"), "hello from foo");
  EXPECT_EQ(read_file(perch / "inbox" / "bar.msg"), "hello from bar");
}

// A stream whose every write fails, as standard output does on a full disk.
class FailingBuf : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Poll, AMessageWhoseEventLineCannotBeWrittenStaysInTheInbox) {
  for (const bool handoff_child : {false, true}) {  // a handoff child leaves every message anyway
    SCOPED_TRACE(handoff_child ? "handoff child" : "poll");
    Home h;
    const auto perch = h.root() / "full";
    write(perch / "inbox" / "m1.json", "hi");
    FailingBuf failing;
    std::ostream out(&failing);
    std::ostringstream err;
    Environment env{{"HOME", h.path().string()}, {"KIV_HOME", h.kiv().string()}};
    if (handoff_child) env.emplace_back("ZELL_HANDOFF_CHILD", "1");
    Invocation inv{{}, env, std::nullopt, kToolPid, kToolPid, out, err};
    PollRequest req = poll_once("full");
    req.pulse_interval.reset();  // waits for a message, and has one

    EXPECT_EQ(run_poll(req, inv), 1) << err.str();
    EXPECT_EQ(read_file(perch / "inbox" / "m1.json"), "hi")
        << "the undelivered message was removed";
    EXPECT_EQ(err.str(),
              "zell poll: cannot deliver message m1.json: cannot write to standard output: write "
              "failed; it stays in the inbox\n");
    if (!handoff_child) {
      EXPECT_FALSE(present(perch / "ready")) << "the perch is marked offline all the same";
    }
  }
}

struct OwnerCase {
  const char* name;
  std::optional<std::string> info;  // none: no info.json
  bool handoff_child;
  bool duplicate;
};

class DuplicateGuard : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(DuplicateGuard, RefusesOnlyAPerchHeldByAnotherLiveProcess) {
  const auto& c = GetParam();
  Home h;
  const auto perch = h.root() / "dup";
  fs::create_directories(perch / "inbox");
  write(perch / "ready", "");
  if (c.info) write(perch / "info.json", *c.info);
  if (c.handoff_child) h.env = {{"ZELL_HANDOFF_CHILD", "1"}};

  const int code = h.poll(poll_once("dup"));
  if (c.duplicate) {
    EXPECT_EQ(code, 1);
    EXPECT_EQ(h.err.rfind("DUPLICATE:", 0), 0u) << h.err;
    EXPECT_NE(h.err.find("dup"), std::string::npos) << h.err;
    EXPECT_NE(h.err.find(std::to_string(kLivePid)), std::string::npos) << h.err;
    EXPECT_EQ(read_file(perch / "info.json"), *c.info) << "the holder's perch is left alone";
    EXPECT_TRUE(present(perch / "ready"));
  } else {
    EXPECT_EQ(code, 0) << h.err;
    EXPECT_EQ(h.err.find("DUPLICATE"), std::string::npos) << h.err;
    EXPECT_EQ(nlohmann::json::parse(read_file(perch / "info.json")).at("pid"), kToolPid)
        << "the perch is taken over";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, DuplicateGuard,
    ::testing::Values(
        OwnerCase{"live_other", info_text("dup", kLivePid, "t", "listener"), false, true},
        OwnerCase{"live_other_handoff_child", info_text("dup", kLivePid, "t", "listener"), true,
                  false},
        OwnerCase{"self", info_text("dup", kToolPid, "t", "listener"), false, false},
        OwnerCase{"gone", info_text("dup", kNoSuchPid, "t", "listener"), false, false},
        OwnerCase{"pid_zero", info_text("dup", 0, "t", "listener"), false, false},
        OwnerCase{"half_written", std::string(R"({"zell_id":"dup","pid":)"), false, false},
        OwnerCase{"empty", std::string(), false, false},
        OwnerCase{"not_an_object", std::string("[1,2]"), false, false},
        OwnerCase{"pid_as_text", std::string(R"({"pid":"123"})"), false, false},
        OwnerCase{"no_info", std::nullopt, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PollHandoff, ChildBubblesAndWrappedPsycheDefersWithoutTouchingThePerch) {
  Home h;
  h.stage_other_copy();
  PollRequest req = poll_once("deferring");

  h.env = {{"ZELL_HANDOFF_CHILD", "1"}, {"KIV_TRAMPOLINE_GUARD", "1"}};
  EXPECT_EQ(h.poll(req), contract::HANDOFF_DEFER_EXIT_CODE);
  EXPECT_EQ(h.err, "HANDOFF_BUBBLE:deferring\n");

  h.env = {{"ZELL_UNDER_WRAPPER", "1"}, {"KIV_TRAMPOLINE_GUARD", "1"}};
  req.psyche = true;
  EXPECT_EQ(h.poll(req), 2);
  EXPECT_EQ(h.err, "HANDOFF_DEFER:deferring\n");

  EXPECT_FALSE(present(h.root() / "deferring"));
}

TEST(PollHandoff, DuplicateGuardStillHoldsForAChainRoot) {
  Home h;
  h.stage_other_copy();
  seed_perch(h.root() / "rooted", info_text("rooted", kLivePid, "t", "listener"));
  h.env = {{"KIV_TRAMPOLINE_GUARD", "1"}};
  EXPECT_EQ(h.poll(poll_once("rooted")), 1);
  EXPECT_EQ(h.err.rfind("DUPLICATE:", 0), 0u) << h.err;
  EXPECT_EQ(h.err.find("target="), std::string::npos) << "no relay for a duplicate: " << h.err;
}

TEST(Poll, AMessageOverTheLimitStaysUndeliveredWithANote) {
  Home h;
  const auto inbox = h.root() / "big" / "inbox";
  write(inbox / "huge.msg", std::string(kMessageLimit + 1, 'x'));
  PollRequest req = poll_once("big");
  EXPECT_EQ(h.poll(req), 0) << h.err;
  EXPECT_NE(h.out.find(contract::kPulseTrigger), std::string::npos) << "nothing delivered";
  EXPECT_EQ(h.out.find("EVENT:"), std::string::npos);
  EXPECT_NE(h.err.find("huge.msg is larger than 16 MiB"), std::string::npos) << h.err;
  EXPECT_TRUE(present(inbox / "huge.msg"));
}

TEST(DuplicateGuardRace, OfSixteenPollsStartedAtOnceExactlyOneListens) {
  // Each poll has a pid of its own that is no live process, so the owner recorded in info.json
  // never stops a second poll: only the guard's lock can.
  constexpr int kPolls = 16;
  Home h;
  const Environment env{{"HOME", h.path().string()}, {"KIV_HOME", h.kiv().string()}};
  PollRequest req;
  req.id = "race";
  req.once = true;  // the listener waits until a message comes
  req.pulse_interval = kOnceNetSeconds;

  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
  std::vector<Ran> results(kPolls);
  std::atomic<bool> go{false};
  std::vector<std::thread> polls;
  for (int i = 0; i < kPolls; ++i) {
    polls.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = run_in(env, [&](const Invocation& inv) { return run_poll(req, inv); },
                          kToolPid + static_cast<std::uint32_t>(i));
      std::lock_guard<std::mutex> l(m);
      ++finished;
      cv.notify_all();
    });
  }
  go = true;
  {
    // Every poll but the listener returns at once; a generous wait only keeps a broken guard
    // from hanging the test.
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, std::chrono::seconds(60), [&] { return finished >= kPolls - 1; });
  }
  // Then one message per poll that may be listening ends them all. The listener may hold the
  // lock and not have made its inbox yet, so the inbox is made here too.
  fs::create_directories(h.root() / "race" / "inbox");
  for (int i = 0; i < kPolls; ++i) {
    const auto tmp = h.path() / ("m" + std::to_string(i) + ".tmp");
    write(tmp, "hello");
    fs::rename(tmp, h.root() / "race" / "inbox" / ("m" + std::to_string(i) + ".msg"));
  }
  for (auto& t : polls) t.join();

  int listened = 0, refused = 0;
  for (int i = 0; i < kPolls; ++i) {
    const auto& r = results[i];
    if (r.code == 0 && r.out.rfind("EVENT:race ", 0) == 0) {
      ++listened;
      EXPECT_EQ(r.out.find("PULSE_TRIGGER"), std::string::npos) << kWentOn << ": " << r.out;
    } else if (r.code == contract::kDuplicateExitCode && r.err.rfind("DUPLICATE:", 0) == 0) {
      ++refused;
    } else {
      ADD_FAILURE() << "poll " << i << ": exit " << r.code << ", out: " << r.out
                    << ", err: " << r.err;
    }
  }
  EXPECT_EQ(listened, 1);
  EXPECT_EQ(refused, kPolls - 1);
}

}  // namespace
