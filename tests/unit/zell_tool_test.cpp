// The reference tool's logic, run in-process against a temporary home per test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "platform/exec.h"
#include "platform/temp_dir.h"
#include "zell/handoff_check.h"
#include "zell/listing.h"
#include "zell/live.h"
#include "zell/perch.h"
#include "zell/poll.h"

namespace fs = std::filesystem;
namespace contract = zell::contract;
using zell::platform::Environment;
using zell::platform::TempDir;
using namespace zell::tool;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// Waits until `done` holds, for at most a minute (a bound for a hung tool, not a performance
// check). Returns whether it held.
bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// This process's current directory, changed for one scope. (Each test case runs in a process of
// its own under CTest, and no other thread runs meanwhile.)
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  ~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

std::string info_text(const std::string& id, std::uint64_t pid, const std::string& session,
                      const std::string& state) {
  return R"({"zell_id":")" + id + R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
         std::to_string(pid) + R"(,"session_id":")" + session + R"(","state":")" + state + R"("})";
}

// A perch as another process would have left it.
fs::path seed_perch(const fs::path& dir, const std::string& info, bool ready = true) {
  fs::create_directories(dir / "inbox");
  if (ready) write(dir / "ready", "");
  write(dir / "info.json", info);
  return dir;
}

// A process that is certainly alive and is not "this invocation": the tests give the tool a
// made-up pid of its own and record the test process as the other owner.
const std::uint64_t kLivePid = zell::platform::current_process_id();
constexpr std::uint32_t kToolPid = 4000000000u;  // never a real pid; only compared and recorded
constexpr std::uint64_t kNoSuchPid = 4294967295u;

// One temporary home, and in-process runs of the tool's commands in it.
class Home {
 public:
  Home() : dir_(TempDir::create("zell-tool-test")) {}

  const fs::path& path() const { return dir_.path(); }
  fs::path kiv() const { return path() / ".kiv"; }
  fs::path root() const { return kiv() / "zellery"; }

  Environment env;  // on top of HOME and KIV_HOME
  std::optional<fs::path> running_exe;
  std::string out, err;

  template <class F>
  int run(F&& command) {
    Environment e{{"HOME", path().string()}, {"KIV_HOME", kiv().string()}};
    e.insert(e.end(), env.begin(), env.end());
    std::ostringstream o, r;
    Invocation inv{{}, e, running_exe, kToolPid, kToolPid, o, r};
    const int code = command(inv);
    out = o.str();
    err = r.str();
    return code;
  }

  int poll(const PollRequest& req) {
    return run([&](const Invocation& inv) { return run_poll(req, inv); });
  }
  int start(const LiveStartRequest& req) {
    return run([&](const Invocation& inv) { return run_live_start(req, inv); });
  }
  int stop(const LiveStopRequest& req) {
    return run([&](const Invocation& inv) { return run_live_stop(req, inv); });
  }
  int list(const ListRequest& req) {
    return run([&](const Invocation& inv) { return run_list(req, inv); });
  }

  // Sets up a manifest that names an installed copy other than `running_exe`.
  fs::path stage_other_copy() {
    const auto install = path() / "install";
    write(install / contract::kExecutableName, "copy");
    write(path() / ".claude/plugins/installed_plugins.json",
          nlohmann::json{{"plugins", {{"kiv@tesmo", {{{"installPath", install.string()}}}}}}}
              .dump());
    write(path() / "running" / contract::kExecutableName, "running");
    running_exe = path() / "running" / contract::kExecutableName;
    return install / contract::kExecutableName;
  }

 private:
  TempDir dir_;
};

PollRequest poll_once(const std::string& id) {
  PollRequest r;
  r.id = id;
  r.once = true;
  r.pulse_interval = 0;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Ids

TEST(PerchId, AcceptsOnlyTheSafeAlphabet) {
  const std::string max(64, 'a');
  for (const std::string id : {"a", "Z9", "a-b_c.d", "x.", "fix-d-defer-test", max.c_str()}) {
    EXPECT_TRUE(is_valid_perch_id(id)) << id;
  }
  const std::string too_long(65, 'a');
  for (const std::string id :
       {"", ".", "..", ".hidden", "../x", "a/b", "a\\b", "/abs", "a b", "a:b", "caf\xC3\xA9",
        too_long.c_str()}) {
    EXPECT_FALSE(is_valid_perch_id(id)) << id;
  }
  EXPECT_FALSE(is_valid_perch_id(std::string("a\0b", 3)));
}

TEST(PerchId, BadIdsAreRefusedWithExit2AndCreateNothing) {
  Home h;
  PollRequest bad_id = poll_once("../escape");
  PollRequest bad_parent = poll_once("fine");
  bad_parent.parent = "../up";
  EXPECT_EQ(h.poll(bad_id), 2);
  EXPECT_NE(h.err.find("invalid perch id"), std::string::npos) << h.err;
  EXPECT_EQ(h.poll(bad_parent), 2);
  EXPECT_NE(h.err.find("invalid parent id"), std::string::npos) << h.err;
  EXPECT_EQ(h.start({"a/b", std::nullopt, false}), 2);
  EXPECT_EQ(h.stop({std::string(".."), false}), 2);
  EXPECT_FALSE(present(h.kiv())) << "nothing may be created for a bad id";
  EXPECT_FALSE(present(h.path().parent_path() / "escape"));
}

// ---------------------------------------------------------------------------------------------
// Home and the handoff judgement

TEST(HomeDirectory, PrefersThePlatformsVariableAndFallsBackToTheOther) {
#ifdef _WIN32
  const std::string first = "USERPROFILE", second = "HOME";
#else
  const std::string first = "HOME", second = "USERPROFILE";
#endif
  EXPECT_EQ(home_directory({{first, "/one"}, {second, "/two"}}), fs::path("/one"));
  EXPECT_EQ(home_directory({{second, "/two"}}), fs::path("/two"));
  EXPECT_EQ(home_directory({{first, ""}, {second, "/two"}}), fs::path("/two"));
  EXPECT_EQ(home_directory({}), std::nullopt);
  EXPECT_EQ(kiv_home({{first, "/h"}}), fs::path("/h") / ".kiv");
  EXPECT_EQ(kiv_home({{first, "/h"}, {"KIV_HOME", "/k"}}), fs::path("/k"));
}

struct ManifestCase {
  const char* name;
  std::optional<std::string> manifest;  // "{install}" stands for the install directory
  bool copy_installed;
  bool install_is_running_dir;
  bool pending;
};

class PendingHandoff : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(PendingHandoff, NeedsAnotherInstalledCopyOfTheExecutable) {
  const auto& c = GetParam();
  TempDir tmp = TempDir::create("zell-manifest-test");
  // Every row runs where an empty, "." or relative install path would find a copy if it were
  // resolved against the current directory.
  write(tmp.path() / contract::kExecutableName, "stray copy in the current directory");
  const CurrentDirectory here(tmp.path());
  const fs::path home = tmp.path() / "home";
  const fs::path running = tmp.path() / "running" / contract::kExecutableName;
  write(running, "me");
  const fs::path install = c.install_is_running_dir ? running.parent_path() : tmp.path() / "inst";
  fs::create_directories(install);
  if (c.copy_installed && !c.install_is_running_dir) {
    write(install / contract::kExecutableName, "other");
  }
  if (c.manifest) {
    std::string text = *c.manifest;
    const auto at = text.find("{install}");
    if (at != std::string::npos) {
      // JSON-escape the directory, as any writer of the manifest must.
      const auto dumped = nlohmann::json(install.string()).dump();
      text.replace(at, 9, dumped.substr(1, dumped.size() - 2));
    }
    write(manifest_path(home), text);
  }
  const auto got = pending_handoff(home, running);
  ASSERT_EQ(got.has_value(), c.pending) << (got ? "hands off to " + got->string() : "no handoff");
  if (got) {
    EXPECT_EQ(*got, install / contract::kExecutableName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, PendingHandoff,
    ::testing::Values(
        ManifestCase{"missing", std::nullopt, true, false, false},
        ManifestCase{"not_json", "NOT JSON", true, false, false},
        ManifestCase{"truncated", R"({"plugins":{"kiv@tesmo":[{"installPath":"{install}")", true,
                     false, false},
        ManifestCase{"other_plugin", R"({"plugins":{"other@mp":[{"installPath":"{install}"}]}})",
                     true, false, false},
        ManifestCase{"no_binary", R"({"plugins":{"kiv@tesmo":[{"installPath":"{install}"}]}})",
                     false, false, false},
        ManifestCase{"same_binary", R"({"plugins":{"kiv@tesmo":[{"installPath":"{install}"}]}})",
                     true, true, false},
        ManifestCase{"empty_path", R"({"plugins":{"kiv@tesmo":[{"installPath":""}]}})", true,
                     false, false},
        ManifestCase{"dot_path", R"({"plugins":{"kiv@tesmo":[{"installPath":"."}]}})", true,
                     false, false},
        ManifestCase{"relative_path", R"({"plugins":{"kiv@tesmo":[{"installPath":"inst"}]}})",
                     true, false, false},
        ManifestCase{"other_copy", R"({"plugins":{"kiv@tesmo":[{"installPath":"{install}"}]}})",
                     true, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PendingHandoffJudgement, UnknownRunningExecutableNeverHandsOff) {
  Home h;
  h.stage_other_copy();
  EXPECT_TRUE(pending_handoff(h.path(), h.running_exe).has_value());
  EXPECT_FALSE(pending_handoff(h.path(), std::nullopt).has_value());
}

TEST(ProcessLiveness, ImpossiblePidsAreNeverAlive) {
  EXPECT_TRUE(zell::platform::is_process_alive(zell::platform::current_process_id()));
  // On POSIX these would address a process group or every process if they reached kill().
  for (std::uint64_t pid : {std::uint64_t{0}, std::uint64_t{2147483648u}, kNoSuchPid,
                            std::uint64_t{1} << 40}) {
    EXPECT_FALSE(zell::platform::is_process_alive(pid)) << pid;
  }
}

// ---------------------------------------------------------------------------------------------
// poll

TEST(Poll, RegistersAFlatPerchDeliversAndMarksItOfflineOnExit) {
  Home h;
  const auto perch = h.root() / "alpha";
  write(perch / "inbox" / "m1.msg", "hi \"there\"\n");
  PollRequest req = poll_once("alpha");
  req.session_id = "sess-1";
  req.mode = "relay";

  ASSERT_EQ(h.poll(req), 0) << h.err;
  const auto info = nlohmann::json::parse(read(perch / "info.json"));
  EXPECT_EQ(info.at("zell_id"), "alpha");
  EXPECT_EQ(info.at("pid"), kToolPid);
  EXPECT_EQ(info.at("session_id"), "sess-1");
  EXPECT_EQ(info.at("mode"), "relay");
  EXPECT_EQ(info.at("state"), "listener");
  EXPECT_FALSE(present(perch / "ready"));
  EXPECT_EQ(read(perch / "status"), "offline");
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
      nlohmann::json::parse(read(h.root() / "esc" / "info.json"), nullptr, false);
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
  EXPECT_EQ(nlohmann::json::parse(read(nested / "info.json")).at("parent"), "mother");
}

TEST(Poll, PulseFiresWhenNoMessageArrives) {
  Home h;
  PollRequest req;
  req.id = "quiet";
  req.pulse_interval = 1;
  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_EQ(h.out, "PULSE_TRIGGER\n");
}

TEST(Poll, DeliversAMessageThatArrivesWhileWaiting) {
  Home h;
  PollRequest req;
  req.id = "waiter";
  req.once = true;  // no pulse: only a delivery ends this poll
  const auto inbox = h.root() / "waiter" / "inbox";
  int code = -1;
  std::atomic<bool> done{false};
  std::thread poller([&] {
    code = h.poll(req);
    done = true;
  });
  // Written under a work-in-progress name and renamed, as writers do. (Written even when the
  // wait fails, so that a poll that registers late still ends.)
  EXPECT_TRUE(wait_for([&] { return done || present(h.root() / "waiter" / "ready"); }))
      << "the poll never marked its perch ready";
  write(inbox / ".incoming", "late news");
  fs::rename(inbox / ".incoming", inbox / "late.msg");
  poller.join();
  EXPECT_EQ(code, 0);
  EXPECT_NE(h.out.find(R"("body":"late news")"), std::string::npos) << h.out;
  EXPECT_EQ(h.out.find("PULSE_TRIGGER"), std::string::npos);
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
  PollRequest req;
  req.id = "taken";
  req.once = true;  // no pulse: only a delivery ends this poll
  int code = -1;
  std::atomic<bool> done{false};
  std::thread poller([&] {
    code = h.poll(req);
    done = true;
  });
  EXPECT_TRUE(wait_for([&] { return done || present(perch / "ready"); }))
      << "the poll never marked its perch ready";
  // A handoff child registers the perch as its own while this poll still waits.
  const std::string child_info = info_text("taken", kLivePid, "t", "listener");
  write(perch / "info.json", child_info);
  write(perch / "inbox" / ".incoming", "for whoever listens");
  fs::rename(perch / "inbox" / ".incoming", perch / "inbox" / "m.msg");
  poller.join();
  EXPECT_EQ(code, 0) << h.err;
  EXPECT_TRUE(present(perch / "ready")) << "the new owner's perch was marked offline";
  EXPECT_EQ(read(perch / "status"), "online");
  EXPECT_EQ(read(perch / "info.json"), child_info);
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
  h.env = {{"ZELL_HANDOFF_CHILD", "1"}};
  PollRequest req;
  req.id = "keep";
  req.pulse_interval = 1;  // stream mode: both messages, then the pulse

  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_NE(h.out.find(R"("file":"foo.msg")"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find(R"("file":"bar.msg")"), std::string::npos) << h.out;
  EXPECT_EQ(h.out.find("foo.msg"), h.out.rfind("foo.msg")) << "delivered once only: " << h.out;
  EXPECT_NE(h.out.find("PULSE_TRIGGER"), std::string::npos);
  EXPECT_EQ(read(perch / "inbox" / "foo.msg"), "hello from foo");
  EXPECT_EQ(read(perch / "inbox" / "bar.msg"), "hello from bar");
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
    EXPECT_EQ(read(perch / "info.json"), *c.info) << "the holder's perch is left alone";
    EXPECT_TRUE(present(perch / "ready"));
  } else {
    EXPECT_EQ(code, 0) << h.err;
    EXPECT_EQ(h.err.find("DUPLICATE"), std::string::npos) << h.err;
    EXPECT_EQ(nlohmann::json::parse(read(perch / "info.json")).at("pid"), kToolPid)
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

// ---------------------------------------------------------------------------------------------
// list and whoami

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_perch(h.root() / "on", info_text("on", kLivePid, "s-on", "listener"));
    seed_perch(h.root() / "off", info_text("off", kLivePid, "s-off", "listener"), false);
    seed_perch(h.root() / "stale", info_text("stale", kNoSuchPid, "s-on", "listener"));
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
  const auto at = h.out.find("ONLINE:on\n");
  ASSERT_NE(at, std::string::npos) << h.out;
  const auto block = h.out.substr(at);
  EXPECT_NE(block.find(R"("session_id":"s-on")"), std::string::npos) << block;
  EXPECT_NE(block.find("pending: 2"), std::string::npos) << block;
}

TEST(ListEmpty, HintsOnStandardErrorAndSucceeds) {
  Home h;
  EXPECT_EQ(h.list({}), 0);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, std::string(contract::kNoListenersHint) + "\n");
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

// ---------------------------------------------------------------------------------------------
// live start / stop

TEST(LiveStart, FreshStartNestsThePsychePerchAndNeverWritesTheFlatPlace) {
  Home h;
  ASSERT_EQ(h.start({"nestp", 30, true}), 0) << h.err;
  const auto agent = h.root() / "nestp";
  const auto psyche = agent / "nested" / "nestp-psyche";
  for (const auto& dir : {agent, psyche}) {
    EXPECT_TRUE(present(dir / "ready")) << dir;
    EXPECT_TRUE(fs::is_directory(dir / "inbox")) << dir;
    EXPECT_EQ(read(dir / "status"), "online") << dir;
  }
  EXPECT_FALSE(present(h.root() / "nestp-psyche"));
  const auto agent_info = nlohmann::json::parse(read(agent / "info.json"));
  EXPECT_EQ(agent_info.at("state"), "live");
  EXPECT_EQ(agent_info.at("period"), 30);
  EXPECT_EQ(agent_info.at("pulse_psyche"), true);
  const auto psyche_info = nlohmann::json::parse(read(psyche / "info.json"));
  EXPECT_EQ(psyche_info.at("zell_id"), "nestp-psyche");
  EXPECT_EQ(psyche_info.at("state"), "psyche");
}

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
  EXPECT_EQ(read(nested / "inbox" / "one.msg"), "first");
  EXPECT_EQ(read(nested / "inbox" / "two.msg"), "second");
  EXPECT_EQ(read(nested / "notes.txt"), "keep me");
  const auto info = nlohmann::json::parse(read(nested / "info.json"));
  EXPECT_EQ(info.at("session_id"), "phase25-relo") << "the moved record is kept";
  EXPECT_EQ(info.at("pid"), kToolPid) << "and now names this start's owner";
  EXPECT_TRUE(present(nested / "ready"));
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

  ASSERT_EQ(h.start({"both", std::nullopt, false}), 0) << h.err;
  EXPECT_FALSE(present(legacy));
  EXPECT_EQ(nlohmann::json::parse(read(nested / "info.json")).at("session_id"), "nested-wins");
  // Every message of both places is there, each with its own contents.
  std::multiset<std::string> bodies;
  for (const auto& e : fs::directory_iterator(nested / "inbox")) bodies.insert(read(e.path()));
  EXPECT_EQ(bodies, (std::multiset<std::string>{"nested copy", "legacy copy", "name taken too",
                                                "unique"}));
  EXPECT_EQ(read(nested / "inbox" / "same.msg"), "nested copy");
  EXPECT_EQ(read(nested / "inbox" / "only-legacy.msg"), "unique");
}

TEST(LiveStart, ALegacyPerchThatCannotBeMovedStaysWhereItWas) {
  {
    Home h;  // a file where the legacy directory should be
    write(h.root() / "f-psyche", "not a perch");
    EXPECT_EQ(h.start({"f", std::nullopt, false}), 1);
    EXPECT_NE(h.err.find("not a directory"), std::string::npos) << h.err;
    EXPECT_EQ(read(h.root() / "f-psyche"), "not a perch");
    EXPECT_FALSE(present(h.root() / "f" / "ready"));
  }
  {
    Home h;  // a file where the nested place should be
    const auto legacy = seed_perch(h.root() / "g-psyche", R"({"pid":0})");
    write(legacy / "inbox" / "m.msg", "msg");
    write(h.root() / "g" / "nested", "in the way");
    EXPECT_EQ(h.start({"g", std::nullopt, false}), 1);
    EXPECT_NE(h.err.find("not a directory"), std::string::npos) << h.err;
    EXPECT_EQ(read(legacy / "inbox" / "m.msg"), "msg");
    EXPECT_EQ(read(legacy / "info.json"), R"({"pid":0})");
    EXPECT_FALSE(present(h.root() / "g" / "ready"));
  }
}

TEST(LiveStart, RefusesARunningAgentOrAPerchHeldByAListener) {
  Home h;
  ASSERT_EQ(h.start({"busy", std::nullopt, false}), 0) << h.err;
  const auto before = read(h.root() / "busy" / "info.json");
  EXPECT_EQ(h.start({"busy", 5, true}), 1);
  EXPECT_NE(h.err.find("already running"), std::string::npos) << h.err;
  EXPECT_EQ(read(h.root() / "busy" / "info.json"), before);

  seed_perch(h.root() / "held", info_text("held", kLivePid, "t", "listener"));
  EXPECT_EQ(h.start({"held", std::nullopt, false}), 1);
  EXPECT_NE(h.err.find("listener"), std::string::npos) << h.err;
  EXPECT_FALSE(present(h.root() / "held" / "nested"));
}

TEST(LiveStop, MarksAgentAndPsycheOfflineAndAllowsAFreshStart) {
  Home h;
  ASSERT_EQ(h.start({"a1", std::nullopt, false}), 0) << h.err;
  ASSERT_EQ(h.stop({std::string("a1"), false}), 0) << h.err;
  for (const auto& dir : {h.root() / "a1", h.root() / "a1" / "nested" / "a1-psyche"}) {
    EXPECT_FALSE(present(dir / "ready")) << dir;
    EXPECT_EQ(read(dir / "status"), "offline") << dir;
  }
  EXPECT_EQ(h.start({"a1", std::nullopt, false}), 0) << h.err;
}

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

}  // namespace
