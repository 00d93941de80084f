// The reference tool's logic, run in-process against a temporary home per test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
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
#include "runner/file_copy.h"
#include "runner/temp_dir.h"
#include "zell/guarded_fs.h"
#include "zell/handoff_check.h"
#include "zell/listing.h"
#include "zell/live.h"
#include "zell/perch.h"
#include "zell/output.h"
#include "zell/poll.h"
#include "wait_until.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace fs = std::filesystem;
namespace contract = zell::contract;
using zell::platform::Environment;
using zell::platform::TempDir;
using namespace zell::tool;

namespace {

// Runs the tool's commands inside the test process against temporary homes and checks exit codes,
// both output streams and the files left behind; the parts they rest on, such as bounded reads,
// locks and file copies, are tested directly. Home keeps an environment and the output of its last
// run, while run_in takes an exact environment and returns its result. Ownership is played with
// pids: a made-up one for the tool, the test process's own for a live rival. A test that polls on
// a thread waits for the ready marker, renames a message into the inbox and joins before it reads
// the results.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// cares about the difference has to ask present() as well.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The link itself is looked at, not its target, so a dangling link counts as present. A path whose
// status cannot be read counts as present too, since its type is then none and not not_found.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

using zell::unit_test::wait_until;

// This process's current directory, changed for one scope. (Each test case runs in a process of
// its own under CTest, and no other thread runs meanwhile.)
class CurrentDirectory {
 public:
  // The initializer records the old directory before the body changes it; the other order would
  // make the destructor return to the new one.
  explicit CurrentDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  // A copy would restore the directory a second time, at whatever moment the copy went out of
  // scope.
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  // Uses the overload with an error code because an exception that leaves a destructor ends the
  // process.
  ~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

// The parts are joined as plain text without JSON escaping, so id, session and state must hold no
// quote, backslash or control character. The pid is written as a number: for pid 7, session "s"
// and state "live" the text ends in "pid":7,"session_id":"s","state":"live"}.
std::string info_text(const std::string& id, std::uint64_t pid, const std::string& session,
                      const std::string& state) {
  return R"({"zell_id":")" + id + R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
         std::to_string(pid) + R"(,"session_id":")" + session + R"(","state":")" + state + R"("})";
}

// A perch as another process would have left it.
fs::path seed_perch(const fs::path& dir, const std::string& info, bool ready = true) {
  // Making the inbox also makes the perch directory and its parents. With ready false the marker
  // is left out, which gives the listing tests a perch that is offline although its recorded pid
  // is alive. No status file is written in either case.
  fs::create_directories(dir / "inbox");
  if (ready) write(dir / "ready", "");
  write(dir / "info.json", info);
  return dir;
}

// A process that is certainly alive and is not "this invocation": the tests give the tool a
// made-up pid of its own and record the test process as the other owner.
const std::uint64_t kLivePid = zell::platform::current_process_id();
// The value still leaves room in 32 bits for the offsets that the race test adds, up to
// 4000000015.
constexpr std::uint32_t kToolPid = 4000000000u;  // never a real pid; only compared and recorded
// This is the largest 32-bit value. Narrowed to a signed 32-bit pid it becomes -1, which kill()
// takes to mean every process it may signal, so a liveness check has to refuse it before it gets
// that far.
constexpr std::uint64_t kNoSuchPid = 4294967295u;

// One temporary home, and in-process runs of the tool's commands in it.
class Home {
 public:
  Home() : dir_(TempDir::create("zell-tool-test")) {}

  const fs::path& path() const { return dir_.path(); }
  fs::path kiv() const { return path() / ".kiv"; }
  // Tests look for perches here directly. It matches what the tool uses because run() hands kiv()
  // over as KIV_HOME.
  fs::path root() const { return kiv() / "zellery"; }

  // Stays in force from run to run until a test assigns it anew. A test that polls first as a
  // handoff child and then as a plain listener has to clear it in between.
  Environment env;  // on top of HOME and KIV_HOME
  // Empty means that the running executable is unknown, and then no handoff is pending.
  // stage_other_copy() fills it in.
  std::optional<fs::path> running_exe;
  // Equal to the tool's own pid unless a test sets it, so by default a record that names kToolPid
  // does not tell whether the tool or its parent was meant.
  std::uint32_t parent_pid = kToolPid;  // the process that started the tool
  // Text of the latest run alone; the next run replaces both.
  std::string out, err;

  template <class F>
  int run(F&& command) {
    // The environment and the streams are built afresh for each call, and out and err are assigned
    // after the command has returned. While a poll runs on another thread they still hold the
    // earlier run's text, so a test must join that thread before it reads them.
    Environment e{{"HOME", path().string()}, {"KIV_HOME", kiv().string()}};
    e.insert(e.end(), env.begin(), env.end());
    std::ostringstream o, r;
    Invocation inv{{}, e, running_exe, kToolPid, parent_pid, o, r};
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
    // Lays down two separate executables, install/ and running/, with a manifest that points at
    // the first, and makes the second the running one. That is the one layout in the
    // PendingHandoff table that leads to a handoff. The installed path is returned for comparison.
    const auto install = path() / "install";
    write(install / contract::kExecutableName, "copy");
    // Of the three pairs of braces around installPath the innermost holds the name and its value,
    // the middle one makes the object and the outer one the array with a single element, as in
    // "kiv@tesmo":[{"installPath":"..."}].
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

// The pulse of a --once poll that waits for a message: only a poll that goes on after its one
// delivery lives to see it, and then ends by it (and fails its test) instead of hanging.
constexpr std::uint64_t kOnceNetSeconds = 30;
constexpr const char* kWentOn = "the poll went on after its one delivery (--once)";

// Such a poll ends whether or not there is a message: one delivery ends it, and with nothing to
// deliver the interval of 0 lets the pulse fire at once. Tests can therefore run it on their own
// thread without a writer beside them.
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
  // Sixty-four characters is the longest id accepted; the list of bad ids below holds one of
  // sixty-five.
  const std::string max(64, 'a');
  // The c_str() call keeps the elements of the braced list at one type, const char*, without which
  // the list's type could not be deduced. The loop variable then turns each into a string.
  for (const std::string id : {"a", "Z9", "a-b_c.d", "x.", "fix-d-defer-test", max.c_str()}) {
    EXPECT_TRUE(is_valid_perch_id(id)) << id;
  }
  const std::string too_long(65, 'a');
  for (const std::string id :
       {"", ".", "..", ".hidden", "../x", "a/b", "a\\b", "/abs", "a b", "a:b", "caf\xC3\xA9",
        too_long.c_str()}) {
    EXPECT_FALSE(is_valid_perch_id(id)) << id;
  }
  // The explicit length keeps the NUL inside the string. Without it the id would stop at "a",
  // which is valid, and the check would test nothing.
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
  // The fields are the agent's id, the period and the psyche pulse flag, in that order.
  EXPECT_EQ(h.start({"a/b", std::nullopt, false}), 2);
  EXPECT_EQ(h.stop({std::string(".."), false}), 2);
  // This also covers the place "../escape" would lead to from the perch root, .kiv/escape, because
  // the directory around it must not exist either.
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
  // An empty value counts as unset, so the second variable is used instead of an empty path.
  EXPECT_EQ(home_directory({{first, ""}, {second, "/two"}}), fs::path("/two"));
  EXPECT_EQ(home_directory({}), std::nullopt);
  EXPECT_EQ(kiv_home({{first, "/h"}}), fs::path("/h") / ".kiv");
  // KIV_HOME is taken as it stands, with no ".kiv" added, and wins over the home directory.
  EXPECT_EQ(kiv_home({{first, "/h"}, {"KIV_HOME", "/k"}}), fs::path("/k"));
}

struct ManifestCase {
  const char* name;
  std::optional<std::string> manifest;  // "{install}" stands for the install directory
  // Has no effect when the install directory is the running one, since the executable is already
  // there.
  bool copy_installed;
  // Makes the installed path and the running path the same file, which must not count as another
  // copy.
  bool install_is_running_dir;
  bool pending;
};

class PendingHandoff : public ::testing::TestWithParam<ManifestCase> {};

// Builds a home, a running executable and an install directory from the row, writes the manifest
// if the row has one and compares what pending_handoff answers. When a handoff is expected, the
// path has to be the executable inside the install directory and not the directory itself.
TEST_P(PendingHandoff, NeedsAnotherInstalledCopyOfTheExecutable) {
  const auto& c = GetParam();
  TempDir tmp = TempDir::create("zell-manifest-test");
  // Every row runs where an empty, "." or relative install path would find a copy if it were
  // resolved against the current directory.
  write(tmp.path() / contract::kExecutableName, "stray copy in the current directory");
  // Declared after tmp and so destroyed before it: the process has left the directory by the time
  // tmp goes away.
  const CurrentDirectory here(tmp.path());
  const fs::path home = tmp.path() / "home";
  const fs::path running = tmp.path() / "running" / contract::kExecutableName;
  write(running, "me");
  const fs::path install = c.install_is_running_dir ? running.parent_path() : tmp.path() / "inst";
  // The directory is made even when no copy goes into it, so the no_binary row is refused for the
  // missing executable and not for a missing directory.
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
      // Nine is the length of "{install}". The quotes that dump() puts around the text are cut
      // off, as the manifest row has its own, while the escapes inside stay: a directory C:\x goes
      // in as C:\\x.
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

// The last row alone expects a handoff; the others each spoil one condition. For relative_path the
// directory "inst" below the current directory does hold a copy, and for dot_path the stray copy
// lies in the current directory itself, so both are refused for the form of the path. The names
// use letters, digits and underscores because GoogleTest builds test names from them.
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
  // Shows that the staged layout does lead to a handoff, so that the refusal on the next line can
  // be put down to the unknown executable.
  EXPECT_TRUE(pending_handoff(h.path(), h.running_exe).has_value());
  EXPECT_FALSE(pending_handoff(h.path(), std::nullopt).has_value());
}

TEST(ProcessLiveness, ImpossiblePidsAreNeverAlive) {
  // The positive case comes first, so a check that answers no to everything would fail. Cut to a
  // signed 32-bit pid, the values below would become 0, -2147483648, -1 and 0 again: 1 shifted
  // left by 40 has nothing in its low 32 bits.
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
  // The message lies there before the poll starts, so a poll that would not wait still finds it.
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
  // Searching backwards from position 0 can match at the start alone, so this is a test for a
  // prefix. The same form is used for the DUPLICATE and "zell ..." prefixes further down.
  ASSERT_EQ(h.out.rfind(head, 0), 0u) << h.out;
  ASSERT_EQ(h.out.back(), '\n');
  // What is left after the prefix still ends in the newline, which the JSON parser accepts as
  // white space. Text after the object, such as a second event, would make the parse throw.
  const auto event = nlohmann::json::parse(h.out.substr(head.size()));
  EXPECT_EQ(event.at("file"), "m1.msg");
  EXPECT_EQ(event.at("body"), "hi \"there\"\n");
  EXPECT_FALSE(present(perch / "inbox" / "m1.msg")) << "a delivered message is consumed";
}

TEST(Poll, InfoJsonIsValidJsonWhateverTheSessionIdHolds) {
  Home h;
  PollRequest req = poll_once("esc");
  // Nine bytes are written out and the tenth is the literal's own terminating NUL, so the id holds
  // a quote, a backslash, a newline, a control byte, a byte that is not UTF-8 and a NUL.
  req.session_id = std::string("a\"b\\c\n\x01 \xff", 10);
  ASSERT_EQ(h.poll(req), 0) << h.err;
  // With exceptions switched off, a malformed file yields a discarded value, which the next line
  // can report as a plain failure.
  const auto info =
      nlohmann::json::parse(read(h.root() / "esc" / "info.json"), nullptr, false);
  ASSERT_FALSE(info.is_discarded());
  // Only the eight bytes before \xff are pinned down. What stands for the malformed byte and the
  // NUL after it is left open.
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
  // The perch must be in the nested place and not in the flat one as well, or the same id would
  // exist twice.
  EXPECT_FALSE(present(h.root() / "child-id"));
  EXPECT_EQ(nlohmann::json::parse(read(nested / "info.json")).at("parent"), "mother");
}

TEST(Poll, PulseFiresWhenNoMessageArrives) {
  Home h;
  PollRequest req;
  req.id = "quiet";
  // With no message the poll waits out this interval, prints the pulse and ends with 0, so the
  // pulse is a normal end and not an error.
  req.pulse_interval = 1;
  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_EQ(h.out, "PULSE_TRIGGER\n");
}

TEST(Poll, DeliversAMessageThatArrivesWhileWaiting) {
  Home h;
  PollRequest req;
  req.id = "waiter";
  req.once = true;  // only a delivery ends this poll
  req.pulse_interval = kOnceNetSeconds;
  const auto inbox = h.root() / "waiter" / "inbox";
  int code = -1;
  // Read here while the poller may be setting it, hence atomic. The exit code is a plain int
  // because it is read after the join.
  std::atomic<bool> done{false};
  // From here to the join the checks are EXPECT and not ASSERT: returning from the test with the
  // thread still joinable would end the whole process in std::terminate.
  std::thread poller([&] {
    code = h.poll(req);
    done = true;
  });
  // Written under a work-in-progress name and renamed, as writers do. (Written even when the
  // wait fails, so that a poll that registers late still ends.)
  EXPECT_TRUE(wait_until([&] { return done || present(h.root() / "waiter" / "ready"); },
                         std::chrono::milliseconds(2)))
      << "the poll never marked its perch ready";
  // The leading dot keeps the poll from taking the file while it is being written. The rename then
  // shows it under its final name with its whole contents.
  write(inbox / ".incoming", "late news");
  fs::rename(inbox / ".incoming", inbox / "late.msg");
  poller.join();
  EXPECT_EQ(code, 0);
  EXPECT_NE(h.out.find(R"("body":"late news")"), std::string::npos) << h.out;
  EXPECT_EQ(h.out.find("PULSE_TRIGGER"), std::string::npos) << kWentOn << ": " << h.out;
}

TEST(Poll, SetupEmptiesTheInboxButNeverForAHandoffChild) {
  Home h;
  const auto inbox = h.root() / "s" / "inbox";
  PollRequest req;
  req.id = "s";
  req.setup = true;
  // Lets each of the two runs end at once when the inbox has nothing more to give.
  req.pulse_interval = 0;

  write(inbox / "old.msg", "stale");
  h.env = {{"ZELL_HANDOFF_CHILD", "1"}};
  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_TRUE(present(inbox / "old.msg"));

  h.env = {};
  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_FALSE(present(inbox / "old.msg"));
  // There is no event line for old.msg, which shows that setup removed it before any delivery. A
  // poll that delivered and then consumed it would also have left the inbox empty, so the check on
  // the file alone would not tell the two apart.
  EXPECT_EQ(h.out, "PULSE_TRIGGER\n");
}

TEST(Poll, LeavesAPerchThatAHandoffChildTookOverOnline) {
  Home h;
  const auto perch = h.root() / "taken";
  PollRequest req;
  req.id = "taken";
  req.once = true;  // only a delivery ends this poll
  req.pulse_interval = kOnceNetSeconds;
  int code = -1;
  std::atomic<bool> done{false};
  std::thread poller([&] {
    code = h.poll(req);
    done = true;
  });
  EXPECT_TRUE(wait_until([&] { return done || present(perch / "ready"); }, std::chrono::milliseconds(2)))
      << "the poll never marked its perch ready";
  // A handoff child registers the perch as its own while this poll still waits.
  const std::string child_info = info_text("taken", kLivePid, "t", "listener");
  // The record is replaced after the ready marker has been seen, because the test counts on the
  // poll having finished its own registration by then. Written earlier, the child's record could
  // be overwritten by it.
  write(perch / "info.json", child_info);
  write(perch / "inbox" / ".incoming", "for whoever listens");
  fs::rename(perch / "inbox" / ".incoming", perch / "inbox" / "m.msg");
  poller.join();
  EXPECT_EQ(code, 0) << h.err;
  EXPECT_EQ(h.out.find("PULSE_TRIGGER"), std::string::npos) << kWentOn << ": " << h.out;
  // The poll still delivers and ends with 0, but info.json now names another pid than its own, so
  // the marker, the status and the record have to stay as the new owner needs them.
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
    // Taken once per case, so that two messages of the same age get exactly the same time and the
    // order falls to their names. Reading the clock for each file would make them differ by a
    // little.
    const auto now = fs::file_time_type::clock::now();
    for (const auto& m : c.inbox) {
      write(inbox / m.name, "body of " + m.name);
      // Must follow the write, which sets the time to the present. In the first case the ages 3, 2
      // and 1 belong to b, c and a, so that is the order of delivery.
      fs::last_write_time(inbox / m.name, now - std::chrono::minutes(m.age_minutes));
    }
    PollRequest req;
    req.id = "ordered";
    req.pulse_interval = 0;  // every message found at once, then the pulse
    ASSERT_EQ(h.poll(req), 0) << h.err;

    std::string expected;
    for (const auto& name : c.delivered) {
      // The ordered type keeps file before body. Plain nlohmann::json sorts its keys and would put
      // body first, and the comparison below is on the exact text.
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
  // The record names a live process other than the tool, which would stop an ordinary poll as a
  // duplicate. As a handoff child the poll may take the perch over.
  const auto perch = seed_perch(h.root() / "keep",
                                info_text("keep", kLivePid, "test", "listener"));
  write(perch / "inbox" / "foo.msg", "hello from foo");
  write(perch / "inbox" / "bar.msg", "hello from bar");
  h.env = {{"ZELL_HANDOFF_CHILD", "1"}};
  PollRequest req;
  req.id = "keep";
  // The files stay in the inbox after delivery, so while the poll waits for its pulse it can come
  // across them again. It has to remember what it has delivered, or the same message could be
  // printed twice.
  req.pulse_interval = 1;  // stream mode: both messages, then the pulse

  ASSERT_EQ(h.poll(req), 0) << h.err;
  EXPECT_NE(h.out.find(R"("file":"foo.msg")"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find(R"("file":"bar.msg")"), std::string::npos) << h.out;
  // The first and the last occurrence are the same one. The order of the two messages is left
  // open, since files written back to back may carry the same time.
  EXPECT_EQ(h.out.find("foo.msg"), h.out.rfind("foo.msg")) << "delivered once only: " << h.out;
  EXPECT_NE(h.out.find("PULSE_TRIGGER"), std::string::npos);
  EXPECT_EQ(read(perch / "inbox" / "foo.msg"), "hello from foo");
  EXPECT_EQ(read(perch / "inbox" / "bar.msg"), "hello from bar");
}

// A stream whose every write fails, as standard output does on a full disk.
class FailingBuf : public std::streambuf {
 protected:
  // The buffer has no space of its own, so single characters arrive here and strings arrive in
  // xsputn. Both have to report failure for the stream to go bad on either way of writing.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Poll, AMessageWhoseEventLineCannotBeWrittenStaysInTheInbox) {
  Home h;
  const auto perch = h.root() / "full";
  write(perch / "inbox" / "m1.json", "hi");
  // Home::run captures output in string streams, which would take the event line, so this test
  // builds its own Invocation around a stream that fails.
  FailingBuf failing;
  std::ostream out(&failing);
  std::ostringstream err;
  Environment env{{"HOME", h.path().string()}, {"KIV_HOME", h.kiv().string()}};
  Invocation inv{{}, env, std::nullopt, kToolPid, kToolPid, out, err};
  PollRequest req = poll_once("full");
  req.pulse_interval.reset();  // waits for a message, and has one

  EXPECT_EQ(run_poll(req, inv), 1) << err.str();
  EXPECT_EQ(read(perch / "inbox" / "m1.json"), "hi") << "the undelivered message was removed";
  // The wording is compared whole: the user has to learn which message was held back, why, and
  // that it is still there.
  EXPECT_EQ(err.str(),
            "zell poll: cannot deliver message m1.json: cannot write to standard output: write "
            "failed; it stays in the inbox\n");
  EXPECT_FALSE(present(perch / "ready")) << "the perch is marked offline all the same";
}

// One state of a perch that is already marked ready, and whether a poll of it must be refused.
struct OwnerCase {
  const char* name;
  std::optional<std::string> info;  // none: no info.json
  // Runs the poll with ZELL_HANDOFF_CHILD set, which lifts the refusal for a live owner.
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
  // The perch is laid out by hand because seed_perch writes an info.json without exception, and
  // one row needs a perch that has none.
  if (c.info) write(perch / "info.json", *c.info);
  if (c.handoff_child) h.env = {{"ZELL_HANDOFF_CHILD", "1"}};

  const int code = h.poll(poll_once("dup"));
  if (c.duplicate) {
    EXPECT_EQ(code, 1);
    EXPECT_EQ(h.err.rfind("DUPLICATE:", 0), 0u) << h.err;
    EXPECT_NE(h.err.find("dup"), std::string::npos) << h.err;
    EXPECT_NE(h.err.find(std::to_string(kLivePid)), std::string::npos) << h.err;
    // The one row that expects a duplicate has a record, so reading the optional is allowed here.
    // The comparison is on the exact text, so even a rewrite with the same values in another
    // layout would show.
    EXPECT_EQ(read(perch / "info.json"), *c.info) << "the holder's perch is left alone";
    EXPECT_TRUE(present(perch / "ready"));
  } else {
    EXPECT_EQ(code, 0) << h.err;
    EXPECT_EQ(h.err.find("DUPLICATE"), std::string::npos) << h.err;
    EXPECT_EQ(nlohmann::json::parse(read(perch / "info.json")).at("pid"), kToolPid)
        << "the perch is taken over";
  }
}

// One row in ten is refused: a live owner other than this tool, met by a poll that is no handoff
// child. The tool's own pid, a dead pid and pid 0 do not hold the perch, and neither does a record
// that is cut off, empty, of the wrong shape or has its pid as text.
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

  // With another copy staged, a handoff child does not listen. It prints one line and gives its
  // exit code to whoever started it.
  h.env = {{"ZELL_HANDOFF_CHILD", "1"}, {"KIV_TRAMPOLINE_GUARD", "1"}};
  EXPECT_EQ(h.poll(req), contract::HANDOFF_DEFER_EXIT_CODE);
  EXPECT_EQ(h.err, "HANDOFF_BUBBLE:deferring\n");

  // Assigning replaces the whole list, so ZELL_HANDOFF_CHILD is gone for the second run and the
  // wrapper variable together with the psyche flag decides.
  h.env = {{"ZELL_UNDER_WRAPPER", "1"}, {"KIV_TRAMPOLINE_GUARD", "1"}};
  req.psyche = true;
  EXPECT_EQ(h.poll(req), 2);
  EXPECT_EQ(h.err, "HANDOFF_DEFER:deferring\n");

  // Both runs must give way before they register. A perch made here would stay behind without a
  // listener.
  EXPECT_FALSE(present(h.root() / "deferring"));
}

TEST(PollHandoff, DuplicateGuardStillHoldsForAChainRoot) {
  Home h;
  h.stage_other_copy();
  // Both reasons not to listen exist at once, a live owner and a pending handoff. Exit code 1 with
  // the DUPLICATE line shows that the owner is what counts.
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
  // One perch for each state: "on" is ready with a live owner, "off" lacks the marker, "stale" is
  // ready but its owner is gone, "broken" has a record that does not parse, and "kid" sits nested
  // below "on". The directory not-a-perch holds nothing and must not show up in a list.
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
  // The flags are all, offline, a third one left false here, and verbose. Entries are sorted by
  // name without regard to nesting, so "kid" stands before "on" even though it lies inside it. An
  // unreadable record and a dead owner both count as offline and add nothing to standard error.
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
  // "on" is the last entry of this list, so what follows its heading belongs to it alone. The two
  // pending messages are the a.msg and b.msg that SetUp wrote.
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
  // These are the UTF-8 forms of U+0080, U+009B, ESC, U+0085 and U+009F. The escaped forms having
  // been found above does not rule out that the raw bytes are printed too.
  for (const std::string control : {"\xC2\x80", "\xC2\x9B", "\x1B", "\xC2\x85", "\xC2\x9F"}) {
    EXPECT_EQ(h.out.find(control), std::string::npos) << h.out;
  }
  // The eight characters skipped are the label itself: two spaces, "info:" and one space. The
  // record ends at the next newline.
  const auto line = h.out.substr(h.out.find("  info: ") + 8);
  EXPECT_EQ(nlohmann::json::parse(line.substr(0, line.find('\n'))),
            nlohmann::json::parse(info));
}

TEST(ListEmpty, HintsOnStandardErrorAndSucceeds) {
  Home h;
  EXPECT_EQ(h.list({}), 0);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, std::string(contract::kNoListenersHint) + "\n");
  // A perch whose owner is gone is not listed either, so the hint has to depend on what would be
  // shown and not on whether directories exist.
  seed_perch(h.root() / "gone", info_text("gone", kNoSuchPid, "s", "listener"));
  EXPECT_EQ(h.list({}), 0);
  EXPECT_EQ(h.err, std::string(contract::kNoListenersHint) + "\n");
}

TEST_F(Listing, WhoamiFindsThePerchesOfThisSession) {
  // Without a session id there is nothing to look for, and the message names the variable to set.
  EXPECT_EQ(h.run(run_whoami), 1);
  EXPECT_NE(h.err.find("ZELL_SESSION_ID"), std::string::npos) << h.err;

  h.env = {{"ZELL_SESSION_ID", "s-on"}};
  EXPECT_EQ(h.run(run_whoami), 0) << h.err;
  // "stale" still belongs to the session although its owner is gone, and comes after the online
  // ones. "off" is missing because its session is another one, not because it is offline.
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
  // The psyche perch takes the agent's id with "-psyche" added and lies in the agent's nested
  // directory, so one start lays out two perches.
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
  EXPECT_EQ(psyche_info.at("mode"), "poll");
}

TEST(LiveStart, RelocatesTheLegacyFlatPsychePerchWithEverythingInIt) {
  Home h;
  const auto legacy = h.root() / "relo-psyche";
  seed_perch(legacy,
             R"({"zell_id":"relo-psyche","started":"2026-05-21T00:00:00Z","mode":"poll",)"
             R"("pid":4294967295,"session_id":"phase25-relo","state":"psyche"})");
  write(legacy / "inbox" / "one.msg", "first");
  write(legacy / "inbox" / "two.msg", "second");
  // A file the tool has no use for itself. The move has to bring the whole directory along and not
  // just the files it knows.
  write(legacy / "notes.txt", "keep me");

  ASSERT_EQ(h.start({"relo", std::nullopt, false}), 0) << h.err;
  const auto nested = h.root() / "relo" / "nested" / "relo-psyche";
  EXPECT_FALSE(present(legacy));
  EXPECT_EQ(read(nested / "inbox" / "one.msg"), "first");
  EXPECT_EQ(read(nested / "inbox" / "two.msg"), "second");
  EXPECT_EQ(read(nested / "notes.txt"), "keep me");
  const auto info = nlohmann::json::parse(read(nested / "info.json"));
  EXPECT_EQ(info.at("session_id"), "phase25-relo") << "the moved record is kept";
  // The old record named a pid that does not exist. If it stayed, the moved perch would look
  // abandoned although the start has just claimed it.
  EXPECT_EQ(info.at("pid"), kToolPid) << "and now names this start's owner";
  EXPECT_TRUE(present(nested / "ready"));
}

TEST(LiveStart, APsycheRecordWhoseModeOrSessionIsNoTextGetsThemAnew) {
  Home h;
  // The record is valid JSON with numbers where text belongs, so a read that expects strings has
  // to check the type and not just that the key is there.
  seed_perch(h.root() / "odd-psyche", R"({"zell_id":"odd-psyche","pid":0,"mode":3,"session_id":7})");
  ASSERT_EQ(h.start({"odd", std::nullopt, false}), 0) << h.err;
  const auto info = nlohmann::json::parse(read(h.root() / "odd" / "nested" / "odd-psyche" / "info.json"));
  EXPECT_EQ(info.at("mode"), "poll") << info;
  EXPECT_TRUE(info.at("session_id").is_string()) << info;
}

TEST(LiveStart, MergesLegacyIntoAnExistingNestedPerchWithoutOverwriting) {
  Home h;
  const auto legacy = h.root() / "both-psyche";
  const auto nested = h.root() / "both" / "nested" / "both-psyche";
  // The nested perch exists already but is not marked ready. Its record differs from the legacy
  // one in the session id, which later tells whose record was kept.
  seed_perch(nested, R"({"zell_id":"both-psyche","pid":0,"session_id":"nested-wins"})", false);
  write(nested / "inbox" / "same.msg", "nested copy");
  seed_perch(legacy, R"({"zell_id":"both-psyche","pid":0,"session_id":"legacy"})");
  write(legacy / "inbox" / "same.msg", "legacy copy");
  // A legacy same.msg that has to be renamed could be given just this name, so the merge must cope
  // with a second clash as well.
  write(legacy / "inbox" / "legacy-same.msg", "name taken too");
  write(legacy / "inbox" / "only-legacy.msg", "unique");

  ASSERT_EQ(h.start({"both", std::nullopt, false}), 0) << h.err;
  EXPECT_FALSE(present(legacy));
  EXPECT_EQ(nlohmann::json::parse(read(nested / "info.json")).at("session_id"), "nested-wins");
  // Every message of both places is there, each with its own contents.
  std::multiset<std::string> bodies;
  // Contents are compared and not names, since a message that clashed may be stored under a name
  // the test does not fix. Four files went in, two of them called same.msg, and four bodies must
  // come out.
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
    // write() makes the agent's directory first and then puts a plain file where the nested
    // directory has to be. The move then cannot succeed, and it has to find that out before it
    // touches the legacy perch.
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
  // The second start asks for other options, a period of 5 and the pulse, so a record that was
  // rewritten in spite of the refusal would differ from the saved text.
  EXPECT_EQ(h.start({"busy", 5, true}), 1);
  EXPECT_NE(h.err.find("already running"), std::string::npos) << h.err;
  EXPECT_EQ(read(h.root() / "busy" / "info.json"), before);

  seed_perch(h.root() / "held", info_text("held", kLivePid, "t", "listener"));
  EXPECT_EQ(h.start({"held", std::nullopt, false}), 1);
  EXPECT_NE(h.err.find("listener"), std::string::npos) << h.err;
  EXPECT_FALSE(present(h.root() / "held" / "nested"));
}

TEST(LiveStart, ClaimsTheAgentsPerchUnderItsLockAndLeavesAPolledLegacyPerchAlone) {
  {
    Home h;  // a poll holds the agent's perch: the start is refused as a duplicate
    // The lock is taken inside the perch directory and fails when there is none, so the test makes
    // it first.
    fs::create_directories(h.root() / "held");
    std::optional<PerchLock> poll;
    std::error_code ec;
    ASSERT_EQ(PerchLock::take(h.root() / "held", poll, ec), PerchLock::Outcome::taken) << ec;
    EXPECT_EQ(h.start({"held", std::nullopt, false}), 1);
    EXPECT_EQ(h.err, "DUPLICATE: perch held is already polled by a running process\n");
    EXPECT_FALSE(present(h.root() / "held" / "info.json"));
    EXPECT_FALSE(present(h.root() / "held" / "nested"));
  }
  {
    Home h;  // a poll holds the legacy psyche perch: nothing is moved from under it
    // The record names a live process during both starts, yet the second one succeeds. What holds
    // the first one back is the lock, not the recorded pid.
    const auto legacy = seed_perch(h.root() / "old-psyche", info_text("old-psyche", kLivePid,
                                                                      "t", "psyche"));
    write(legacy / "inbox" / "m.msg", "keep");
    std::optional<PerchLock> poll;
    std::error_code ec;
    ASSERT_EQ(PerchLock::take(legacy, poll, ec), PerchLock::Outcome::taken) << ec;
    EXPECT_EQ(h.start({"old", std::nullopt, false}), 1);
    EXPECT_NE(h.err.find("legacy psyche perch"), std::string::npos) << h.err;
    EXPECT_NE(h.err.find("polled by a running process"), std::string::npos) << h.err;
    EXPECT_EQ(read(legacy / "inbox" / "m.msg"), "keep");
    EXPECT_FALSE(present(h.root() / "old" / "nested"));
    EXPECT_FALSE(present(h.root() / "old" / "ready"));
    poll.reset();  // once that poll has ended, the start moves it
    EXPECT_EQ(h.start({"old", std::nullopt, false}), 0) << h.err;
    EXPECT_EQ(read(h.root() / "old" / "nested" / "old-psyche" / "inbox" / "m.msg"), "keep");
  }
}

TEST(LiveStop, AStoppedAgentsPerchCanBePolledWhileItsStarterLives) {
  Home h;
  // With a live parent the record of a stopped agent may name a process that is still running.
  // Such an owner must block a poll while the agent is live and no longer once it has been
  // stopped.
  h.parent_pid = static_cast<std::uint32_t>(kLivePid);  // the shell that starts and stops it
  ASSERT_EQ(h.start({"bob", std::nullopt, false}), 0) << h.err;
  EXPECT_EQ(h.poll(poll_once("bob")), 1) << "a running agent's perch is taken";
  EXPECT_EQ(h.err.rfind("DUPLICATE:", 0), 0u) << h.err;
  ASSERT_EQ(h.stop({std::string("bob"), false}), 0) << h.err;
  EXPECT_EQ(h.poll(poll_once("bob")), 0) << h.err;
  EXPECT_EQ(h.err.find("DUPLICATE"), std::string::npos) << h.err;
}

TEST(LiveStart, APsychePerchThatCannotBeLaidOutFailsAndLeavesTheAgentOffline) {
  Home h;
  const auto agent = h.root() / "blocked";
  // The file blocks the psyche perch but not the agent's own. The start therefore gets partway and
  // has to take the agent offline again, as the two checks at the end show.
  write(agent / "nested", "a file where the nested perches belong");
  EXPECT_EQ(h.start({"blocked", 30, false}), 1);
  EXPECT_EQ(h.err.rfind("zell live start: ", 0), 0u) << h.err;
  EXPECT_EQ(h.out, "");
  EXPECT_FALSE(present(agent / "ready"));
  EXPECT_EQ(read(agent / "status"), "offline");
}

TEST(LiveStop, MarksAgentAndPsycheOfflineAndAllowsAFreshStart) {
  Home h;
  ASSERT_EQ(h.start({"a1", std::nullopt, false}), 0) << h.err;
  ASSERT_EQ(h.stop({std::string("a1"), false}), 0) << h.err;
  // Stopping the agent has to reach its nested psyche perch too, or that one would stay online
  // with no agent above it.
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
  // With neither an id nor the all flag there is no target. That is a mistake in the call and ends
  // with 2, while an id that names no live agent ends with 1.
  EXPECT_EQ(h.stop({std::nullopt, false}), 2);

  ASSERT_EQ(h.start({"x1", std::nullopt, false}), 0);
  ASSERT_EQ(h.start({"x2", std::nullopt, false}), 0);
  EXPECT_EQ(h.stop({std::nullopt, true}), 0);
  // The agents come out in name order, one line each. Their psyche perches were stopped with them
  // but get no line of their own.
  EXPECT_EQ(h.out, "stopped live agent x1\nstopped live agent x2\n");
  EXPECT_FALSE(present(h.root() / "x1" / "ready"));
  EXPECT_FALSE(present(h.root() / "x2" / "nested" / "x2-psyche" / "ready"));
  EXPECT_TRUE(present(h.root() / "plain" / "ready")) << "--all stops live agents only";
  // Having nothing left to stop is a success when all agents were asked for, with a note on
  // standard error.
  EXPECT_EQ(h.stop({std::nullopt, true}), 0);
  EXPECT_NE(h.err.find("No live agents"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Files the tool cannot trust: what it reads is bounded, what it writes stays inside the home

// One in-process run with exactly the environment given.
struct Ran {
  int code;
  std::string out, err;
};

// Unlike Home::run it adds no variable of its own, so a test can leave the home unset. The streams
// are local and the result is returned by value, which lets several threads call it at once. The
// pid serves as the tool's own and as its parent's.
template <class F>
Ran run_in(const Environment& env, F&& command, std::uint32_t pid = kToolPid) {
  std::ostringstream o, r;
  Invocation inv{{}, env, std::nullopt, pid, pid, o, r};
  const int code = command(inv);
  return {code, o.str(), r.str()};
}

TEST(BoundedRead, TakesRegularFilesUpToTheLimitOnly) {
  TempDir tmp = TempDir::create("zell-read-test");
  const std::size_t limit = 1000;
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: a directory
    bool read;
    // Compared when the read fails; the empty braces of the rows that succeed stand for no reason
    // in particular.
    ReadFailure why;
  };
  // The limit itself is still allowed: 1000 bytes are read and 1001 are too many.
  const Case cases[] = {
      {"empty", std::string(), true, {}},
      {"small", std::string("{\"a\":1}"), true, {}},
      {"at_limit", std::string(limit, 'x'), true, {}},
      {"one_over", std::string(limit + 1, 'x'), false, ReadFailure::too_large},
      {"far_over", std::string(50 * limit, 'x'), false, ReadFailure::too_large},
#ifdef _WIN32
      // Without backup semantics a directory cannot even be opened.
      {"directory", std::nullopt, false, ReadFailure::unreadable},
#else
      {"directory", std::nullopt, false, ReadFailure::not_regular},
#endif
  };
  for (const auto& c : cases) {
    const auto path = tmp.path() / c.name;
    if (c.contents) {
      write(path, *c.contents);
    } else {
      fs::create_directories(path);
    }
    ReadFailure why = ReadFailure::unreadable;
    const auto got = read_file(path, limit, &why);
    ASSERT_EQ(got.has_value(), c.read) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.contents) << c.name;
    } else {
      EXPECT_EQ(why, c.why) << c.name;
    }
  }
  // Starts from a value other than the expected one, so a read that forgot to set the reason would
  // be noticed.
  ReadFailure why = ReadFailure::too_large;
  EXPECT_FALSE(read_file(tmp.path() / "missing", limit, &why).has_value());
  EXPECT_EQ(why, ReadFailure::unreadable);
}

TEST(BoundedRead, FifosAndDevicesAreNeverOpenedForWaitingOrReadWithoutEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and device links in a home are POSIX file types";
#else
  TempDir tmp = TempDir::create("zell-read-test");
  const auto fifo = tmp.path() / "fifo";
  // Opening a FIFO to read normally blocks until a writer comes, and none ever does here. Like
  // reading /dev/zero to its end, a mistake would show as a test that hangs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = tmp.path() / "zero";
  fs::create_symlink("/dev/zero", zero);
  const auto regular = tmp.path() / "regular";
  write(regular, "linked");
  const auto to_regular = tmp.path() / "to_regular";
  fs::create_symlink(regular, to_regular);

  for (const auto& p : {fifo, zero}) {
    ReadFailure why = ReadFailure::unreadable;
    EXPECT_FALSE(read_file(p, kManifestLimit, &why).has_value()) << p;
    EXPECT_EQ(why, ReadFailure::not_regular) << p;
  }
  EXPECT_EQ(read_file(to_regular, kManifestLimit), "linked") << "a link to a regular file is read";

  // The same files in the places the tool reads: the manifest, info.json, status, a message.
  Home h;
  fs::create_directories(manifest_path(h.path()).parent_path());
  ASSERT_EQ(::mkfifo(manifest_path(h.path()).c_str(), 0600), 0);
  const auto perch = h.root() / "odd";
  fs::create_directories(perch / "inbox");
  ASSERT_EQ(::mkfifo((perch / "info.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", perch / "status");
  write(perch / "ready", "");
  // Without a known running executable no handoff is possible anyway, so one is given to make sure
  // that the answer depends on the manifest being a FIFO.
  h.running_exe = h.path() / "zell";
  EXPECT_FALSE(pending_handoff(h.path(), h.running_exe).has_value());
  EXPECT_FALSE(read_info(perch).has_value());
  EXPECT_FALSE(read_status(perch).has_value());
  // One perch with odd files must not stop the listing: it is shown as offline, with its record
  // called unreadable, and the command still ends with 0.
  EXPECT_EQ(h.list({true, false, false, true}), 0) << h.err;
  EXPECT_NE(h.out.find("OFFLINE:odd\n"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("info: (unreadable)"), std::string::npos) << h.out;
#endif
}

TEST(BoundedJson, NestingBeyondTheLimitIsMalformedNeverACrash) {
  // nest(3) gives [[[]]], so the argument is the depth.
  const auto nest = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_FALSE(parse_json(nest(kJsonDepthLimit)).is_discarded());
  EXPECT_TRUE(parse_json(nest(kJsonDepthLimit + 1)).is_discarded());
  EXPECT_TRUE(parse_ordered_json(nest(kJsonDepthLimit + 1)).is_discarded());
  // 50 MB of unclosed brackets: refused after the first few.
  EXPECT_TRUE(parse_json(std::string(50'000'000, '[')).is_discarded());
  // Brackets inside strings, also after an escaped quote, are text.
  const std::string in_string =
      R"({"a":")" + std::string(200, '[') + R"(\"{{{{", "b":[[1]]})";
  // The real depth is 3, the object and the two arrays of "b". The 200 brackets and the four
  // braces after the escaped quote belong to the text of "a"; counting them, or taking that quote
  // for the end of the text, would reject a valid document.
  const auto doc = parse_json(in_string);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc.at("b"), nlohmann::json::parse("[[1]]"));
  EXPECT_TRUE(parse_json("not json").is_discarded());
}

TEST(Presence, TellsNothingThereFromAStatusThatCannotBeRead) {
  TempDir tmp = TempDir::create("zell-presence-test");
  write(tmp.path() / "file", "x");
  fs::create_directories(tmp.path() / "dir");
  struct Case {
    const char* name;
    fs::path path;
    Presence expected;
  };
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
  // The link itself exists although it leads nowhere. Treating it as absent would let a caller
  // write through it to wherever it points.
  cases.push_back({"dangling_link", tmp.path() / "dangling", Presence::present});
  // The link points at itself, so resolving a path through it cannot finish and nothing is learned
  // about "x". The name of 300 characters likewise exceeds what common file systems take, and
  // neither failure may be read as absence.
  cases.push_back({"through_a_loop_of_links", tmp.path() / "loop" / "x", Presence::unknown});
  cases.push_back({"name_too_long", tmp.path() / std::string(300, 'n'), Presence::unknown});
#endif
  for (const auto& c : cases) {
    // Starts out as an error, so the rows that give a clear answer also show that presence_of
    // clears it.
    std::error_code why = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(presence_of(c.path, &why), c.expected) << c.name;
    EXPECT_EQ(static_cast<bool>(why), c.expected == Presence::unknown) << c.name << ": " << why;
    EXPECT_EQ(presence_of(c.path), c.expected) << c.name << " without asking why";
  }
}

TEST(PendingHandoffUntrusted, OversizedOrDeepManifestsAndDirectoriesMeanNoHandoff) {
  struct Case {
    const char* name;
    int kind;  // 0: padded to `size` bytes, 1: nested, 2: a directory, 3 and 4: bytes after it
    std::size_t size;
    bool pending;
  };
  const Case cases[] = {
      {"padded_to_the_limit", 0, kManifestLimit, true},
      {"one_byte_over_the_limit", 0, kManifestLimit + 1, false},
      {"nested_too_deep", 1, 0, false},
      {"directory", 2, 0, false},
      {"nul_then_bytes_after_the_value", 3, 0, false},
      {"white_space_after_the_value", 4, 0, true},
  };
  for (const auto& c : cases) {
    Home h;
    const auto target = h.stage_other_copy();
    const auto manifest = manifest_path(h.path());
    auto doc = nlohmann::json::parse(read(manifest));
    if (c.kind == 0) {
      doc["padding"] = "";
      const auto bare = doc.dump().size();
      ASSERT_LE(bare, c.size) << c.name;
      // The size with empty padding is measured first and the difference is filled with spaces,
      // which need no escape and so add one byte each. If the bare text had 120 bytes and the
      // target were 1000, 880 spaces would be added.
      doc["padding"] = std::string(c.size - bare, ' ');
      write(manifest, doc.dump());
      ASSERT_EQ(fs::file_size(manifest), c.size) << c.name;
    } else if (c.kind == 1) {
      auto deep = nlohmann::json::array();
      // Starting from one empty array, kJsonDepthLimit further ones are wrapped around it, which
      // makes one level more than the limit even before the object that holds it is counted.
      for (std::size_t i = 0; i < kJsonDepthLimit; ++i) deep = nlohmann::json::array({deep});
      doc["deep"] = deep;
      write(manifest, doc.dump());
    } else if (c.kind == 2) {
      fs::remove(manifest);
      fs::create_directories(manifest);
    } else {
      // The length 8 takes in the leading NUL and the seven letters. A parser that treated the
      // text as a C string would stop at the NUL and accept the manifest, while white space after
      // the value is allowed by JSON.
      write(manifest, doc.dump() + (c.kind == 3 ? std::string("\0garbage", 8) : " \n\t"));
    }
    const auto got = pending_handoff(h.path(), h.running_exe);
    EXPECT_EQ(got.has_value(), c.pending) << c.name;
    if (got) {
      EXPECT_EQ(*got, target) << c.name;
    }
  }
}

TEST(Poll, AMessageOverTheLimitStaysUndeliveredWithANote) {
  Home h;
  const auto inbox = h.root() / "big" / "inbox";
  // One byte over the limit. The poll neither fails nor waits: it notes the file on standard
  // error, leaves it and goes on to the pulse, so a message that is too large cannot block the
  // listener.
  write(inbox / "huge.msg", std::string(kMessageLimit + 1, 'x'));
  PollRequest req = poll_once("big");
  EXPECT_EQ(h.poll(req), 0) << h.err;
  EXPECT_NE(h.out.find(contract::kPulseTrigger), std::string::npos) << "nothing delivered";
  EXPECT_EQ(h.out.find("EVENT:"), std::string::npos);
  EXPECT_NE(h.err.find("huge.msg is larger than 16 MiB"), std::string::npos) << h.err;
  EXPECT_TRUE(present(inbox / "huge.msg"));
}

// Every file under `dir` with its contents, links not followed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keyed by the path below the directory, so two snapshots differ when something was added,
  // removed, renamed or rewritten. Times and permissions are not recorded.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto name = e.path().lexically_relative(dir).generic_string();
    files[name] = e.is_regular_file() ? read(e.path()) : std::string("<dir>");
  }
  return files;
}

// Every place on the way to a perch that could be a link to somewhere outside the home.
TEST(NoLinksOutOfTheHome, WritesAndDeletesNeverGoThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "creating symbolic links on Windows needs a privilege the tests do not assume";
#else
  struct Case {
    const char* name;
    const char* link;  // relative to the home; it points at a directory outside
    bool kiv_home_given;
    bool poll_refused, start_refused;
  };
  // The poll works on perch "p" and the start on "agent", so a link inside one of them leaves the
  // other command free to succeed. The first two rows have the link above both and refuse both.
  const Case cases[] = {
      {"kiv_dir", ".kiv", false, true, true},
      {"perch_root", ".kiv/zellery", true, true, true},
      {"perch", ".kiv/zellery/p", true, true, false},
      {"inbox", ".kiv/zellery/p/inbox", true, true, false},
      {"agent", ".kiv/zellery/agent", true, false, true},
      {"nested_dir", ".kiv/zellery/agent/nested", true, false, true},
      {"psyche_inbox", ".kiv/zellery/agent/nested/agent-psyche/inbox", true, false, true},
      {"legacy_psyche_inbox", ".kiv/zellery/agent-psyche/inbox", true, false, true},
  };
  for (const auto& c : cases) {
    TempDir home = TempDir::create("zell-link-home");
    TempDir outside = TempDir::create("zell-link-outside");
    // The outside directory is laid out like the inside of a perch. Wherever a row puts its link,
    // following it can lead to something that could be delivered, moved or emptied, and the
    // snapshot would show it.
    write(outside.path() / "precious", "keep");
    write(outside.path() / "inbox" / "m.msg", "keep");
    write(outside.path() / "nested" / "agent-psyche" / "inbox" / "m.msg", "keep");
    const auto before = snapshot(outside.path());
    const auto link = home.path() / c.link;
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside.path(), link);
    Environment env{{"HOME", home.path().string()}};
    // An empty KIV_HOME counts as unset, so the first row reaches the link as the .kiv directory
    // below HOME instead of having it named by the environment.
    env.push_back({"KIV_HOME", c.kiv_home_given ? (home.path() / ".kiv").string() : ""});

    PollRequest req = poll_once("p");
    // Setup empties the inbox before listening, which brings deleting into the test as well as
    // writing.
    req.setup = true;
    const auto polled = run_in(env, [&](const Invocation& inv) { return run_poll(req, inv); });
    const auto started = run_in(env, [](const Invocation& inv) {
      return run_live_start({"agent", std::nullopt, false}, inv);
    });
    const auto stopped =
        run_in(env, [](const Invocation& inv) { return run_live_stop({"agent", false}, inv); });

    const std::string refusal = link.string() + " is a symbolic link";
    for (const auto& [what, ran, refused] :
         {std::tuple{"poll", polled, c.poll_refused}, std::tuple{"live start", started,
                                                                  c.start_refused}}) {
      if (refused) {
        EXPECT_EQ(ran.code, 1) << c.name << ": " << what;
        EXPECT_NE(ran.err.find(refusal), std::string::npos) << c.name << ": " << what << ": "
                                                             << ran.err;
      } else {
        EXPECT_EQ(ran.code, 0) << c.name << ": " << what << ": " << ran.err;
      }
    }
    // Where the start was refused there is no agent that could be stopped, and where it succeeded
    // the stop has to succeed too.
    EXPECT_EQ(stopped.code, c.start_refused ? 1 : 0) << c.name << ": " << stopped.err;
    EXPECT_EQ(snapshot(outside.path()), before) << c.name << ": the outside was changed";
  }
#endif
}

TEST(NoLinksOutOfTheHome, LiveStopRefusesAnAgentWhosePsycheInboxIsALink) {
#ifdef _WIN32
  GTEST_SKIP() << "creating symbolic links on Windows needs a privilege the tests do not assume";
#else
  Home h;
  ASSERT_EQ(h.start({"ag", std::nullopt, false}), 0) << h.err;
  TempDir outside = TempDir::create("zell-link-outside");
  const auto inbox = h.root() / "ag" / "nested" / "ag-psyche" / "inbox";
  // The agent is started with a proper inbox, which is swapped for a link afterwards. The stop
  // therefore cannot rely on checks made at the start.
  fs::remove_all(inbox);
  fs::create_directory_symlink(outside.path(), inbox);
  for (const LiveStopRequest& req : {LiveStopRequest{"ag", false},
                                     LiveStopRequest{std::nullopt, true}}) {
    EXPECT_EQ(h.stop(req), 1) << req.all;
    EXPECT_NE(h.err.find(inbox.string() + " is a symbolic link"), std::string::npos) << h.err;
    // The refusal has to come before the first perch is marked offline, even though the link lies
    // in the psyche perch and not in the agent's own.
    EXPECT_TRUE(present(h.root() / "ag" / "ready")) << "nothing was stopped halfway";
  }
#endif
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
  // With its slash, info.json or notes.txt adds 10 bytes to the path and gives 4098; inbox/m.msg
  // adds 12 and gives 4100. Both are beyond the limit, while the inbox alone comes to 4094 and
  // still fits.
  const std::pair<const char*, const char*> cases[] = {
      {"own_file_of_the_nested_perch", "info.json"},
      {"other_file", "notes.txt"},
      {"inbox_message", "inbox/m.msg"},
  };
  for (const auto& [name, entry] : cases) {
    TempDir tmp = TempDir::create("zell-long-home");
    std::string kiv = tmp.path().string();
    // Lengthens the home by directories of up to 200 characters, which stays below the usual limit
    // of 255 for one name, until the nested path has exactly the wanted length.
    while (kiv.size() + below_home.size() < nested_length) {
      std::size_t left = nested_length - below_home.size() - kiv.size();
      std::size_t part = std::min<std::size_t>(200, left - 1);
      // With 202 bytes left, a part of 200 and its slash would leave 1, too little for a slash and
      // a name. The part shrinks to 199, and the 2 bytes left over become "/d".
      if (left - part - 1 == 1) --part;  // never leave room for a "/" alone
      kiv += "/" + std::string(part, 'd');
    }
    const fs::path nested = kiv + below_home;
    ASSERT_EQ(nested.string().size(), nested_length) << name;
    fs::create_directories(nested / "inbox");
    // Makes sure the setup has the intended effect: the system refuses to look at the path, which
    // is different from finding nothing there.
    ASSERT_EQ(presence_of(nested / "info.json"), Presence::unknown) << name;
    // The legacy perch lies 9 bytes higher up than the nested one, at 4079, so even its
    // inbox/m.msg at 4091 can be written and read.
    const fs::path legacy = fs::path(kiv) / "zellery" / "m-psyche";
    write(legacy / entry, "keep");

    const auto started = run_in({{"HOME", tmp.path().string()}, {"KIV_HOME", kiv}},
                                [](const Invocation& inv) {
                                  return run_live_start({"m", std::nullopt, false}, inv);
                                });
    EXPECT_EQ(started.code, 1) << name;
    EXPECT_NE(started.err.find("nothing was deleted"), std::string::npos) << name << ": "
                                                                          << started.err;
    EXPECT_EQ(read(legacy / entry), "keep") << name;
  }
#endif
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
  // These helpers capture their argument by value because the command they return runs later, from
  // the table, when the parameter no longer exists.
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
    // No home variable is set for any row, so a bad id that still ends with 2 proves that ids are
    // checked first. The session id is given so that whoami gets past its own check and reaches
    // the missing home.
    const auto ran = run_in({{"ZELL_SESSION_ID", "s"}}, c.command);
    EXPECT_EQ(ran.code, c.code) << c.name;
    EXPECT_EQ(ran.out, "") << c.name;
    EXPECT_EQ(ran.err, c.err) << c.name;
  }
}

TEST(ListWithoutAHome, UnsetEmptyOrAFileIsAnErrorAMissingOneIsEmpty) {
  TempDir tmp = TempDir::create("zell-nohome");
  write(tmp.path() / "a-file", "x");
  const auto file = (tmp.path() / "a-file").string();
  const auto missing = (tmp.path() / "not-yet").string();
  struct Case {
    const char* name;
    Environment env;
    int code;
    const char* err;
  };
  // Where the home itself is under test the rows set HOME and USERPROFILE alike, so the result
  // does not depend on which one the platform looks at first. A home that does not exist yet is an
  // empty list, while a file in its place is an error.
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
      // A copy, as the row is const. Without a session id whoami could stop for that reason before
      // it looked at the home.
      auto env = c.env;
      env.push_back({"ZELL_SESSION_ID", "s"});
      const auto who = run_in(env, [](const Invocation& inv) { return run_whoami(inv); });
      EXPECT_EQ(who.code, 1) << c.name;
      EXPECT_NE(who.err.find("zell whoami: "), std::string::npos) << c.name << ": " << who.err;
      EXPECT_NE(who.err.find(c.err), std::string::npos) << c.name << ": " << who.err;
    }
  }
}

TEST(ShownName, PrintableNamesPassAndControlBytesAreEscaped) {
  // The csi literal is written in two pieces because a hex escape takes in the hex digits that
  // follow: \x9b31 would be read as one escape and not as the byte 9b followed by "31".
  const std::pair<std::string, std::string> cases[] = {
      {"alpha-1.b_c", "alpha-1.b_c"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"esc\x1b[31mRED", R"("esc\u001b[31mRED")"},
      {"bell\a", R"("bell\u0007")"},
      {"del\x7f", R"("del\u007f")"},
      {"csi\xc2\x9b" "31m", R"("csi\u009b31m")"},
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
  // The directory carries the escape bytes while the id in info.json is a harmless "evil", so the
  // commands are seen to print the directory's name and to escape it.
  const std::string name = "evil\x1b]0;owned\x07";
  seed_perch(h.root() / name, info_text("evil", kLivePid, "s-evil", "live"));
  seed_perch(h.root() / name / "nested" / "kid\x1b[2J", info_text("kid", kLivePid, "s", "psyche"));
  const std::string shown = R"("evil\u001b]0;owned\u0007")";

  ASSERT_EQ(h.list({true, false, false, true}), 0) << h.err;
  EXPECT_NE(h.out.find("ONLINE:" + shown + "\n"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find(R"(ONLINE:"kid\u001b[2J")"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("  parent: " + shown + "\n"), std::string::npos) << h.out;
  h.env = {{"ZELL_SESSION_ID", "s-evil"}};
  ASSERT_EQ(h.run(run_whoami), 0) << h.err;
  EXPECT_EQ(h.out, shown + "\n");
  ASSERT_EQ(h.stop({std::nullopt, true}), 0) << h.err;
  EXPECT_EQ(h.out, "stopped live agent " + shown + "\n");
  // Home keeps the output of the last run, so the loop looks at what stop printed. The renderings
  // by list and whoami were checked above, before they were overwritten.
  for (const auto& text : {h.out, h.err}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
  }
#endif
}

// ---------------------------------------------------------------------------------------------
// The duplicate-listener guard under polls started at the same moment

TEST(PerchLockTest, OneHolderAtATimeAndFreeAgainOnceReleased) {
  TempDir tmp = TempDir::create("zell-lock-test");
  std::error_code ec;
  std::optional<PerchLock> first, second;
  // Both holders live in this one process, so the lock has to exclude a second holder here as well
  // and not just between processes. The poll tests with threads depend on that.
  ASSERT_EQ(PerchLock::take(tmp.path(), first, ec), PerchLock::Outcome::taken) << ec.message();
  EXPECT_EQ(PerchLock::take(tmp.path(), second, ec), PerchLock::Outcome::busy);
  // A refused attempt leaves the optional empty, so a caller cannot mistake it for a lock it
  // holds.
  EXPECT_FALSE(second.has_value());
  first.reset();
  EXPECT_EQ(PerchLock::take(tmp.path(), second, ec), PerchLock::Outcome::taken) << ec.message();
  // A directory that does not exist is reported as a failure with its reason, apart from busy,
  // which means that somebody else holds the lock.
  EXPECT_EQ(PerchLock::take(tmp.path() / "missing", first, ec), PerchLock::Outcome::failed);
  EXPECT_TRUE(ec);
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
  // Sized in advance so that each thread writes to an element of its own and the vector is not
  // resized under them. The elements are read after the joins.
  std::vector<Ran> results(kPolls);
  // The threads spin on this until all have been created, which brings their starts close together
  // and gives a race the best chance to show.
  std::atomic<bool> go{false};
  std::vector<std::thread> polls;
  for (int i = 0; i < kPolls; ++i) {
    polls.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = run_in(env, [&](const Invocation& inv) { return run_poll(req, inv); },
                          kToolPid + static_cast<std::uint32_t>(i));
      // The result is stored before the count goes up, and the count is changed under the mutex
      // that the waiting thread uses, so the wake-up cannot be missed.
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
    // With a working guard fifteen polls are refused and the sixteenth still waits, so the count
    // stops at 15. If the time runs out the test goes on, and the totals at the end report the
    // failure.
    cv.wait_for(l, std::chrono::seconds(60), [&] { return finished >= kPolls - 1; });
  }
  // Then one message per poll that may be listening ends them all. The listener may hold the
  // lock and not have made its inbox yet, so the inbox is made here too.
  fs::create_directories(h.root() / "race" / "inbox");
  for (int i = 0; i < kPolls; ++i) {
    // Written outside the inbox and renamed into it, so a listener cannot pick up a message that
    // is half there.
    const auto tmp = h.path() / ("m" + std::to_string(i) + ".tmp");
    write(tmp, "hello");
    fs::rename(tmp, h.root() / "race" / "inbox" / ("m" + std::to_string(i) + ".msg"));
  }
  for (auto& t : polls) t.join();

  int listened = 0, refused = 0;
  for (int i = 0; i < kPolls; ++i) {
    const auto& r = results[i];
    // Exit code and output must agree before a poll is counted. One that ended in some third way
    // is reported with its text and lands in neither total.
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

// ---------------------------------------------------------------------------------------------
// Copying an executable

TEST(CopyExecutable, ReplacesTheTargetWholeAndRefusesToCopyAFileOntoItself) {
  TempDir tmp = TempDir::create("zell-copy-test");
  const auto source = tmp.path() / "source";
  const std::string bytes(200'000, 'e');
  write(source, bytes);
  const auto target = tmp.path() / "target";
  write(target, "old target");

  // The function returns an error code, so false means that the copy succeeded.
  EXPECT_FALSE(zell::platform::copy_executable(source, target));
  EXPECT_EQ(read(target), bytes);

  // Onto itself: refused, the source whole.
  const auto onto_itself = zell::platform::copy_executable(source, source);
  EXPECT_EQ(onto_itself, std::errc::invalid_argument) << onto_itself.message();
  EXPECT_EQ(read(source), bytes);
  // The same file spelled differently, and below as a hard link. Comparing path strings would miss
  // both, and opening the target for writing would then destroy the source.
  const auto odd_name = zell::platform::copy_executable(source, tmp.path() / "." / "source");
  EXPECT_EQ(odd_name, std::errc::invalid_argument) << odd_name.message();
  EXPECT_EQ(read(source), bytes);
#ifndef _WIN32
  fs::create_hard_link(source, tmp.path() / "hard");
  EXPECT_EQ(zell::platform::copy_executable(source, tmp.path() / "hard"),
            std::errc::invalid_argument);
  EXPECT_EQ(read(source), bytes);
#endif

  // Failures leave the target as it was and nothing beside it.
  write(target, "old target");
  // Taken after the target was reset. The comparison at the end covers the target's old contents
  // and also shows whether a temporary file was left beside it.
  const auto before = snapshot(tmp.path());
  EXPECT_TRUE(zell::platform::copy_executable(tmp.path() / "missing", target));
  EXPECT_TRUE(zell::platform::copy_executable(tmp.path(), target)) << "a directory is no file";
#ifndef _WIN32
  EXPECT_EQ(zell::platform::copy_executable("/dev/null", target), std::errc::invalid_argument)
      << "a device is no file";
#endif
  EXPECT_TRUE(zell::platform::copy_executable(source, tmp.path() / "no-dir" / "target"));
  EXPECT_EQ(snapshot(tmp.path()), before);
}

#ifndef _WIN32
// Run in a child process: copies under a file size limit and exits 0 when the copy failed with
// "file too large".
[[noreturn]] void copy_with_file_size_limit(const fs::path& from, const fs::path& to,
                                            rlim_t limit) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Soft and hard limit are the same. As SIGXFSZ is ignored, a write past the limit fails with an
  // error that can be reported instead of killing the process.
  const rlimit small{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto error = zell::platform::copy_executable(from, to);
  // Ends the child at once without running exit handlers. The exit code carries the verdict back
  // to the parent: 0 for the expected error, 1 for success or another error.
  std::_Exit(error == std::errc::file_too_large ? 0 : 1);
}

TEST(CopyExecutable, KeepsTheModeAndAWriteFailureMidwayLeavesNoPartialTarget) {
  TempDir tmp = TempDir::create("zell-copy-test");
  const auto source = tmp.path() / "source";
  write(source, std::string(300'000, 'e'));
  // Owner may do everything, the group may read and run, others nothing. The copy has to carry
  // these bits over, since an executable without them could not be started.
  fs::permissions(source, fs::perms(0750));
  const auto target = tmp.path() / "target";
  ASSERT_FALSE(zell::platform::copy_executable(source, target));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750));

  // A file size limit below the source's size makes a write fail partway through the copy.
  write(target, "old target");
  const auto before = snapshot(tmp.path());
  // The copy runs in a child because the limit applies to a whole process and an unprivileged one
  // cannot raise its hard limit again. A source of 300,000 bytes passes 100,000 in the middle of
  // the copy.
  EXPECT_EXIT(copy_with_file_size_limit(source, target, 100'000), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EQ(snapshot(tmp.path()), before) << "the old target stays, no partial copy beside it";
}

TEST(ToolOutput, WholeLinesGoOutInOneWriteAndAFailureIsKeptAndReportedOnce) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);  // keeps each write as a record
  {
    // The buffer is declared before the stream and so outlives it. When the scope ends, the text
    // that has no newline yet is sent.
    DescriptorBuf buf(pair[0]);
    std::ostream out(&buf);
    out << "DUPLICATE:" << " perch " << "x" << " is already polled" << '\n';
    // The newline completes the record "a\n" while "b" is held back until the next line break,
    // which gives "bc\n". Line by line, output from several processes stays readable.
    out << "a\nb";
    out << "c" << '\n';
    out << "no end";
    EXPECT_TRUE(out.good());
    EXPECT_FALSE(take_write_failure(out));
  }  // the rest goes out at the end
  std::vector<std::string> records;
  char buffer[256];
  // Without MSG_DONTWAIT the loop would block once the records were used up, as the sending end is
  // still open. Here the call fails instead and the loop ends.
  for (ssize_t got; (got = ::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    records.emplace_back(buffer, static_cast<std::size_t>(got));
  }
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(records, (std::vector<std::string>{"DUPLICATE: perch x is already polled\n", "a\n",
                                                "bc\n", "no end"}));

  // Writes to this Linux device fail with "no space left on device", which stands in for a full
  // disk.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  DescriptorBuf buf(full);
  std::ostream out(&buf);
  EXPECT_FALSE(put_line(out, "lost\n"));
  EXPECT_EQ(buf.failure(), std::errc::no_space_on_device);
  // Taking the failure returns its text and clears the report, but not the failed state: the
  // second call has nothing to tell, and yet the following line is refused too.
  EXPECT_EQ(take_write_failure(out), std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_FALSE(take_write_failure(out)) << "reported once";
  EXPECT_FALSE(put_line(out, "after\n")) << "nothing is written after a failure";
  ::close(full);
}
#endif

}  // namespace
