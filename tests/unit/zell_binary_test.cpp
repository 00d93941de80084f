// The built `zell` executable, run as a child process in a temporary home: environment x
// manifest x arguments -> exit code and markers.
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "platform/exec.h"
#include "runner/process.h"
#include "runner/temp_dir.h"
#include "test_files.h"
#include "wait_until.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

// The executable under test and a stand-in for an installed copy (installed_copy_stand_in.cpp):
// paths fixed when this program is linked (zell_binary_paths.cpp), so that the same tests can run
// against a faulty build of the tool (tests/mutation).
extern const char* const kZellBinaryPath;
extern const char* const kStandInPath;

namespace fs = std::filesystem;
namespace contract = zell::contract;
using zell::runner::TempDir;

namespace {

const fs::path kZell = kZellBinaryPath;
const fs::path kStandIn = kStandInPath;
constexpr int kStandInExitCode = 7;

enum class Manifest {
  none,
  malformed,
  other_copy,      // names an install directory holding a copy of the executable
  same_binary,     // names the directory of the executable that runs
  broken_copy,     // names a directory whose "executable" cannot be executed
  stand_in,        // names a directory holding the stand-in under the tool's name
};

struct Row {
  const char* name;
  Manifest manifest;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> stdout_has;
  std::vector<std::string> stderr_has;
  std::vector<std::string> stderr_lacks;
  bool stderr_names_target = false;
  // When set: the perch of this id holds a stale message before the run, and none after it.
  const char* stale_message_of = nullptr;
  // The installed copy is still open for writing when the run starts, and is closed a moment
  // later (a copy still being written): starting it must wait for it, not fail.
  bool copy_busy_a_moment = false;
  // With stale_message_of: the message is still there after the run instead.
  bool stale_message_stays = false;
};

void write(const fs::path& p, const std::string& text) {
  zell::unit_test::write_file(p, text);
}

struct Home {
  TempDir home = TempDir::create("zell-binary-test").value();
  TempDir install = TempDir::create("zell-binary-install").value();

  // Prepares the manifest and returns the install directory it names, if any.
  fs::path prepare(Manifest m) {
    const auto manifest = home.path() / ".claude" / "plugins" / "installed_plugins.json";
    fs::create_directories(manifest.parent_path());
    fs::path dir;
    switch (m) {
      case Manifest::none:
        return {};
      case Manifest::malformed:
        write(manifest, "NOT JSON");
        return {};
      case Manifest::other_copy:
        dir = install.path();
        fs::copy_file(kZell, dir / contract::kExecutableName);
        break;
      case Manifest::same_binary:
        dir = kZell.parent_path();
        break;
      case Manifest::stand_in:
        dir = install.path();
        fs::copy_file(kStandIn, dir / contract::kExecutableName);
        break;
      case Manifest::broken_copy:
        dir = install.path();
        write(dir / contract::kExecutableName, "not a program");
        break;
    }
    write(manifest, nlohmann::json{{"version", 2},
                                   {"plugins", {{"kiv@tesmo", {{{"installPath", dir.string()}}}}}}}
                        .dump());
    return dir;
  }

  zell::runner::ProcessOutput run(const std::vector<std::string>& args,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
    zell::runner::ProcessSpec spec;
    spec.program = kZell;
    spec.args = args;
    // The switches are removed, so that a value in the environment running the tests cannot
    // change a row; the row's own settings still apply.
    spec.env_overrides = {{"HOME", home.path().string()},
                          {"USERPROFILE", home.path().string()},
                          {"KIV_HOME", (home.path() / ".kiv").string()}};
    spec.env_overrides.insert(spec.env_overrides.end(), env.begin(), env.end());
    spec.env_removals.assign(contract::kCallerVars.begin(), contract::kCallerVars.end());
    spec.timeout = std::chrono::milliseconds(60'000);  // a hung tool fails its row, not the run
    auto result = zell::runner::run(spec);
    if (!result) {
      ADD_FAILURE() << "cannot run " << kZell << ": " << result.error().description;
      return {};
    }
    EXPECT_FALSE(result->timed_out);
    return std::move(result).value();
  }
};

class ZellBinary : public ::testing::TestWithParam<Row> {};

TEST_P(ZellBinary, AnswersWithTheExpectedExitCodeAndMarkers) {
  const Row& row = GetParam();
  Home h;
  const fs::path install_dir = h.prepare(row.manifest);
  fs::path stale;
  if (row.stale_message_of != nullptr) {
    stale = h.home.path() / ".kiv" / "zellery" / row.stale_message_of / "inbox" / "stale.msg";
    write(stale, "from an earlier session");
  }
  std::thread release;
#ifndef _WIN32
  if (row.copy_busy_a_moment) {
    const int fd = ::open((install_dir / contract::kExecutableName).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    release = std::thread([fd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::close(fd);
    });
  }
#endif
  const auto out = h.run(row.args, row.env);
  if (release.joinable()) release.join();

  EXPECT_EQ(out.exit_code, row.exit_code) << "stderr: " << out.stderr_bytes
                                          << "\nstdout: " << out.stdout_bytes;
  for (const auto& s : row.stdout_has) {
    EXPECT_NE(out.stdout_bytes.find(s), std::string::npos) << s << " in stdout: " << out.stdout_bytes;
  }
  for (const auto& s : row.stderr_has) {
    EXPECT_NE(out.stderr_bytes.find(s), std::string::npos) << s << " in stderr: " << out.stderr_bytes;
  }
  for (const auto& s : row.stderr_lacks) {
    EXPECT_EQ(out.stderr_bytes.find(s), std::string::npos)
        << s << " not in stderr: " << out.stderr_bytes;
  }
  if (row.stderr_names_target) {
    EXPECT_NE(out.stderr_bytes.find((install_dir / contract::kExecutableName).string()),
              std::string::npos)
        << out.stderr_bytes;
  }
  if (!stale.empty() && row.stale_message_stays) {
    EXPECT_TRUE(fs::exists(stale)) << "the message is gone from the inbox";
  } else if (!stale.empty()) {
    EXPECT_FALSE(fs::exists(stale)) << "the stale message is still in the inbox";
  }
}

const std::string kHint(contract::kNoListenersHint);
const std::string kTrampoline(contract::kTrampolineMarker);
const std::pair<std::string, std::string> kGuard{"KIV_TRAMPOLINE_GUARD", "1"};
const std::pair<std::string, std::string> kChild{"ZELL_HANDOFF_CHILD", "1"};
const std::pair<std::string, std::string> kWrapper{"ZELL_UNDER_WRAPPER", "1"};

std::vector<std::string> poll_args(const std::string& id, const std::string& pulse,
                                   bool psyche = false) {
  std::vector<std::string> a{"poll", id, "listen", "--once"};
  if (psyche) a.push_back("--psyche");
  a.insert(a.end(), {"--pulse-interval", pulse});
  return a;
}

const Row kRows[] = {
    // Nothing to hand over to: the command runs here.
    {"list_without_manifest", Manifest::none, {}, {"list"}, 0, {}, {kHint},
     {"trampoline", "HANDOFF:"}},
    {"list_with_malformed_manifest", Manifest::malformed, {}, {"list"}, 0, {}, {kHint},
     {"trampoline", "HANDOFF:"}},
    {"list_when_manifest_names_this_binary", Manifest::same_binary, {}, {"list"}, 0, {}, {kHint},
     {"HANDOFF:"}},
    // Forwarding: the installed copy answers (its whoami finds no session: exit 1).
    {"whoami_is_forwarded", Manifest::other_copy, {}, {"whoami"}, 1, {}, {kTrampoline, "zell whoami:"},
     {"trampoline exec failed", "trampoline spawn failed"}, true},
    {"parse_errors_are_forwarded_too", Manifest::other_copy, {}, {"bogus"}, 2, {},
     {kTrampoline, "bogus"}, {}},
    {"guard_stops_forwarding", Manifest::other_copy, {kGuard}, {"--help"}, 0,
     {std::string(contract::kHelpBanner)}, {}, {"trampoline"}},
#ifndef _WIN32
    {"failed_forward_is_reported", Manifest::broken_copy, {}, {"list"}, 1, {},
     {kTrampoline, "trampoline exec failed: "}, {kHint}},
    // A relayed child that a signal ended: the shell's 128 + the signal's number.
    {"relay_ends_with_128_plus_the_signal_that_ended_the_child", Manifest::stand_in,
     {kGuard, {"STAND_IN_TERMINATE", "1"}}, poll_args("root", "0"), 128 + SIGTERM, {},
     {"HANDOFF:root target="}, {}, true},
    // The spawn's own error, not one of waiting for a child that never started.
    {"failed_relay_is_reported", Manifest::broken_copy, {kGuard}, poll_args("root", "0"), 1, {},
     {"HANDOFF:root target=", "\nzell poll: handoff relay to ", " failed: Permission denied\n"},
     {"trampoline"}, true},
    // A copy still open for writing cannot be started (ETXTBSY) until it is closed.
    {"forward_waits_for_a_copy_still_being_written", Manifest::stand_in, {}, {"whoami"},
     kStandInExitCode, {"stand-in whoami\n"}, {kTrampoline}, {"trampoline exec failed"}, true,
     nullptr, true},
    {"relay_waits_for_a_copy_still_being_written", Manifest::stand_in, {kGuard},
     poll_args("root", "0"), kStandInExitCode, {"ZELL_HANDOFF_CHILD=1\n"}, {"HANDOFF:root target="},
     {"failed"}, true, nullptr, true},
#endif
    // poll and a pending handoff.
    {"handoff_child_bubbles", Manifest::other_copy, {kChild, kGuard}, poll_args("fix", "10"), 42, {},
     {"HANDOFF_BUBBLE:fix"}, {"HANDOFF:fix target="}},
    {"handoff_child_bubbles_unguarded", Manifest::other_copy, {kChild}, poll_args("fix", "10"), 42,
     {}, {"HANDOFF_BUBBLE:fix"}, {"HANDOFF:fix target=", "trampoline"}},
    {"wrapped_psyche_poll_defers", Manifest::other_copy, {kWrapper, kGuard},
     poll_args("wrap", "5", true), 2, {}, {"HANDOFF_DEFER:wrap"}, {"HANDOFF:wrap target="}},
    {"guarded_chain_root_relays", Manifest::other_copy, {kGuard}, poll_args("root", "0"), 0,
     {"PULSE_TRIGGER"}, {"HANDOFF:root target="}, {"HANDOFF_BUBBLE", "trampoline"}, true},
    {"unguarded_poll_is_forwarded", Manifest::other_copy, {}, poll_args("fwd", "0"), 0,
     {"PULSE_TRIGGER"}, {kTrampoline}, {"HANDOFF:fwd target="}, true},
    // A psyche poll defers itself under the wrapper alone: run by hand, it is forwarded.
    {"unguarded_psyche_poll_without_wrapper_is_forwarded", Manifest::other_copy, {},
     poll_args("fwdp", "0", true), 0, {"PULSE_TRIGGER"}, {kTrampoline},
     {"HANDOFF:fwdp target=", "HANDOFF_DEFER"}, true},
    {"wrapped_psyche_poll_without_handoff_pulses", Manifest::none, {kWrapper},
     poll_args("plain", "0", true), 0, {"PULSE_TRIGGER"}, {}, {"HANDOFF_DEFER:"}},
    {"unguarded_wrapped_psyche_poll_defers_itself", Manifest::other_copy, {kWrapper},
     poll_args("wrap", "0", true), 2, {}, {"HANDOFF_DEFER:wrap"},
     {"trampoline", "HANDOFF:wrap target="}},
    // What the installed copy is started with, seen by the stand-in.
    {"forwarded_run_carries_the_guard", Manifest::stand_in, {}, {"whoami"}, kStandInExitCode,
     {"stand-in whoami\n", "KIV_TRAMPOLINE_GUARD=1\n", "ZELL_HANDOFF_CHILD=(unset)\n"},
     {kTrampoline}, {}, true},
    {"chain_root_relays_to_a_handoff_child_and_ends_with_its_status", Manifest::stand_in,
     {kGuard}, poll_args("root", "0"), kStandInExitCode,
     {"stand-in poll root listen --once --pulse-interval 0\n", "ZELL_HANDOFF_CHILD=1\n"},
     {"HANDOFF:root target="}, {"trampoline", "HANDOFF_BUBBLE"}, true},
    {"chain_root_setup_empties_the_inbox_before_relaying", Manifest::stand_in, {kGuard},
     {"poll", "fresh", "listen", "--setup", "--once", "--pulse-interval", "0"}, kStandInExitCode,
     {"stand-in poll fresh listen --setup", "ZELL_HANDOFF_CHILD=1\n"}, {"HANDOFF:fresh target="},
     {}, true, "fresh"},
    // Without --setup the chain root leaves the inbox to the child it relays to.
    {"chain_root_without_setup_leaves_the_inbox_to_the_child", Manifest::stand_in, {kGuard},
     poll_args("kept", "0"), kStandInExitCode,
     {"stand-in poll kept listen --once", "ZELL_HANDOFF_CHILD=1\n"}, {"HANDOFF:kept target="},
     {}, true, "kept", false, true},
    // A switch is on only when set to exactly "1".
    {"guard_set_to_0_does_not_stop_forwarding", Manifest::stand_in,
     {{"KIV_TRAMPOLINE_GUARD", "0"}}, {"whoami"}, kStandInExitCode, {"KIV_TRAMPOLINE_GUARD=1\n"},
     {kTrampoline}, {}, true},
    {"handoff_child_set_to_yes_is_a_chain_root", Manifest::stand_in,
     {kGuard, {"ZELL_HANDOFF_CHILD", "yes"}}, poll_args("sw", "0"), kStandInExitCode,
     {"ZELL_HANDOFF_CHILD=1\n"}, {"HANDOFF:sw target="}, {"HANDOFF_BUBBLE"}, true},
    {"wrapper_set_to_0_does_not_defer", Manifest::stand_in,
     {kGuard, {"ZELL_UNDER_WRAPPER", "0"}}, poll_args("w0", "0", true), kStandInExitCode,
     {"ZELL_UNDER_WRAPPER=0\n"}, {"HANDOFF:w0 target="}, {"HANDOFF_DEFER"}, true},
    // A new user's first tries.
    {"unknown_command", Manifest::none, {}, {"bogus"}, 2, {}, {"bogus"}, {}},
    {"perch_id_cannot_name_a_path", Manifest::none, {}, {"poll", "../x"}, 2, {},
     {"invalid perch id"}, {}},
    {"unbuilt_command", Manifest::none, {}, {"send", "bob"}, 2, {},
     {"zell send: not supported by this build"}, {}},
    {"whoami_without_session", Manifest::none, {}, {"whoami"}, 1, {}, {"ZELL_SESSION_ID"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ZellBinary, ::testing::ValuesIn(kRows),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ZellBinaryLive, StartLaysOutPerchesAndLeavesNoProcessOfItsOwn) {
  Home h;
  const auto root = h.home.path() / ".kiv" / "zellery";
  const auto started = h.run({"live", "start", "agent7", "--period", "30"}, {});
  ASSERT_EQ(started.exit_code, 0) << started.stderr_bytes;
  const auto psyche = root / "agent7" / "nested" / "agent7-psyche";
  EXPECT_TRUE(fs::exists(psyche / "ready"));
  EXPECT_TRUE(fs::exists(psyche / "info.json"));
  EXPECT_FALSE(fs::exists(root / "agent7-psyche"));

  // Both perches name the process that asked for the agent: no process of the agent's own was
  // left running to own them.
  for (const auto& dir : {root / "agent7", psyche}) {
    std::ifstream in(dir / "info.json");
    const auto info = nlohmann::json::parse(in);
    EXPECT_EQ(info.at("pid"), zell::platform::current_process_id()) << dir;
  }

  const auto stopped = h.run({"live", "stop", "agent7"}, {});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.stderr_bytes;
  EXPECT_FALSE(fs::exists(root / "agent7" / "ready"));
  EXPECT_FALSE(fs::exists(psyche / "ready"));
  const auto unknown = h.run({"live", "stop", "nobody"}, {});
  EXPECT_EQ(unknown.exit_code, 1);
}

// A poll's perch records the session id given on the command line, else the caller's
// ZELL_SESSION_ID (`whoami` of that session finds it by it), and sits below its --parent.
TEST(ZellBinaryPoll, RecordsTheSessionItIsGivenElseTheCallers) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string session;
    fs::path perch;  // below the perches' root
  };
  const Case cases[] = {
      {"given", {"poll", "s1", "--session-id", "given-session", "--pulse-interval", "0"},
       "given-session", "s1"},
      {"the caller's", {"poll", "s1", "--pulse-interval", "0"}, "caller-session", "s1"},
      {"below a parent", {"poll", "s1", "--parent", "p1", "--pulse-interval", "0"},
       "caller-session", fs::path("p1") / "nested" / "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    const auto polled = h.run(c.args, {{"ZELL_SESSION_ID", "caller-session"}});
    ASSERT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    std::ifstream in(h.home.path() / ".kiv" / "zellery" / c.perch / "info.json");
    const auto info = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(info.is_object()) << "no record of the perch";
    EXPECT_EQ(info.value("session_id", ""), c.session) << info;
  }
}

TEST(ZellBinaryUntrusted, AManifestThatIsAFifoOrADeviceNeitherHangsNorHandsOff) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and device links in a home are POSIX file types";
#else
  for (const char* kind : {"fifo", "dev_zero"}) {
    Home h;
    const auto manifest = h.home.path() / ".claude" / "plugins" / "installed_plugins.json";
    fs::create_directories(manifest.parent_path());
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", manifest);
    }
    const auto version = h.run({"--version"}, {});
    EXPECT_EQ(version.exit_code, 0) << kind << ": " << version.stderr_bytes;
    const auto listed = h.run({"list"}, {});
    EXPECT_EQ(listed.exit_code, 0) << kind << ": " << listed.stderr_bytes;
    EXPECT_NE(listed.stderr_bytes.find(kHint), std::string::npos) << kind << ": "
                                                                   << listed.stderr_bytes;
    EXPECT_EQ(listed.stderr_bytes.find("HANDOFF:"), std::string::npos) << kind;
  }
#endif
}

TEST(ZellBinaryRace, OfSixteenPollsOfOneIdStartedAtOnceExactlyOneListens) {
  constexpr int kPolls = 16;
  Home h;
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
  std::vector<zell::runner::ProcessOutput> results(kPolls);
  std::vector<std::thread> polls;
  for (int i = 0; i < kPolls; ++i) {
    polls.emplace_back([&, i] {
      // No pulse: the listener waits until a message comes.
      results[i] = h.run({"poll", "race", "listen", "--once"}, {});
      std::lock_guard<std::mutex> l(m);
      ++finished;
      cv.notify_all();
    });
  }
  {
    // Every poll but the listener returns at once; a generous wait only keeps a broken guard
    // from hanging the test.
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, std::chrono::seconds(60), [&] { return finished >= kPolls - 1; });
  }
  // Then one message per poll that may be listening ends them all.
  const auto inbox = h.home.path() / ".kiv" / "zellery" / "race" / "inbox";
  for (int i = 0; i < kPolls; ++i) {
    const auto name = "m" + std::to_string(i);
    write(h.home.path() / (name + ".tmp"), "hello");
    fs::rename(h.home.path() / (name + ".tmp"), inbox / (name + ".msg"));
  }
  for (auto& t : polls) t.join();

  int listened = 0, refused = 0;
  for (int i = 0; i < kPolls; ++i) {
    const auto& r = results[i];
    if (r.exit_code == 0 && r.stdout_bytes.rfind("EVENT:race ", 0) == 0) {
      ++listened;
    } else if (r.exit_code == contract::kDuplicateExitCode &&
               r.stderr_bytes.rfind("DUPLICATE:", 0) == 0) {
      ++refused;
    } else {
      ADD_FAILURE() << "poll " << i << ": exit " << r.exit_code << ", out: " << r.stdout_bytes
                    << ", err: " << r.stderr_bytes;
    }
  }
  EXPECT_EQ(listened, 1);
  EXPECT_EQ(refused, kPolls - 1);
}

// Of a poll and a `live start` of one id, or of two starts, begun at the same moment, exactly one
// claims the perch; the other is refused. No message is lost or delivered twice on the way.
TEST(ZellBinaryRace, OfAPollAndAStartOrOfTwoStartsOfOneIdExactlyOneWins) {
#ifdef _WIN32
  constexpr int kRounds = 4;  // a process start costs many times more there (and under wine)
#else
  constexpr int kRounds = 12;
#endif
  const std::vector<std::string> start{"live", "start", "race"};
  const std::vector<std::string> poll{"poll", "race", "listen", "--once"};
  const auto refused = [](const zell::runner::ProcessOutput& r) {
    return r.exit_code == 1 && (r.stderr_bytes.rfind("DUPLICATE: perch race ", 0) == 0 ||
                                r.stderr_bytes.find("already running") != std::string::npos);
  };
  for (int round = 0; round < 2 * kRounds; ++round) {
    const bool with_poll = round % 2 == 0;
    SCOPED_TRACE((with_poll ? "poll and start, round " : "two starts, round ") +
                 std::to_string(round / 2));
    Home h;
    const auto root = h.home.path() / ".kiv" / "zellery";
    // A legacy psyche perch with a message: whoever moves it must not lose it.
    write(root / "race-psyche" / "info.json", R"({"zell_id":"race-psyche","pid":0})");
    write(root / "race-psyche" / "inbox" / "kept.msg", "kept");

    zell::runner::ProcessOutput first, second;
    std::thread a([&] { first = h.run(with_poll ? poll : start, {}); });
    std::thread b([&] { second = h.run(start, {}); });
    b.join();
    if (with_poll && second.exit_code == 0) {
      a.join();  // the agent won: the poll is refused at once
    } else if (with_poll) {
      // The poll won and listens; a message ends it.
      ASSERT_TRUE(zell::unit_test::wait_until([&] { return fs::exists(root / "race" / "ready"); }));
      write(h.home.path() / "m.tmp", "hello");
      fs::rename(h.home.path() / "m.tmp", root / "race" / "inbox" / "m.msg");
      a.join();
    } else {
      a.join();
    }

    const bool first_won = first.exit_code == 0;
    const bool second_won = second.exit_code == 0;
    EXPECT_NE(first_won, second_won) << "exactly one wins; first: exit " << first.exit_code
                                     << ", " << first.stderr_bytes << "; second: exit "
                                     << second.exit_code << ", " << second.stderr_bytes;
    EXPECT_TRUE(refused(first_won ? second : first))
        << "the other is refused as a duplicate: " << (first_won ? second : first).stderr_bytes;
    if (with_poll && first_won) {
      EXPECT_EQ(first.stdout_bytes.find("EVENT:race "), 0u) << first.stdout_bytes;
      EXPECT_EQ(first.stdout_bytes.find("m.msg"), first.stdout_bytes.rfind("m.msg"))
          << "delivered once: " << first.stdout_bytes;
      EXPECT_FALSE(fs::exists(root / "race" / "inbox" / "m.msg"));
      EXPECT_TRUE(fs::exists(root / "race-psyche" / "inbox" / "kept.msg"));
    } else if (first_won || second_won) {
      // The start won: the perch names this process (the starter), and the legacy message moved.
      std::ifstream in(root / "race" / "info.json");
      EXPECT_EQ(nlohmann::json::parse(in).at("state"), "live");
      EXPECT_EQ(fs::exists(root / "race-psyche"), false);
      std::ifstream kept(root / "race" / "nested" / "race-psyche" / "inbox" / "kept.msg");
      std::string body;
      kept >> body;
      EXPECT_EQ(body, "kept");
    }
  }
}

// Two commands of one id begun at the same moment, many rounds: one owner of the perch at a time,
// every message delivered exactly once, and the words of each command true of what it left.
TEST(ZellBinaryRace, EachPairOfCommandsOfOneIdLeavesOneOwnerAndEveryMessageOnce) {
#ifdef _WIN32
  constexpr int kRounds = 2;  // a process start costs many times more there (and under wine)
#else
  constexpr int kRounds = 8;
#endif
  enum class Pair { poll_start, start_start, start_stop, poll_poll_after_replace };
  const std::pair<Pair, const char*> pairs[] = {
      {Pair::poll_start, "poll and start"},
      {Pair::start_start, "two starts"},
      {Pair::start_stop, "start and stop of a stopped agent"},
      {Pair::poll_poll_after_replace, "two polls, the perch replaced in between"},
  };
  const std::vector<std::string> start{"live", "start", "race"};
  const std::vector<std::string> stop{"live", "stop", "race"};
  const std::vector<std::string> poll{"poll", "race", "listen", "--once"};
  for (const auto& [pair, what] : pairs) {
#ifdef _WIN32
    // There the perch directory of a running poll cannot be removed: its lock file is open.
    if (pair == Pair::poll_poll_after_replace) continue;
#endif
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(what) + ", round " + std::to_string(round));
      Home h;
      const auto perch = h.home.path() / ".kiv" / "zellery" / "race";
      const auto psyche = perch / "nested" / "race-psyche";
      const auto send = [&](const std::string& name) {
        write(h.home.path() / (name + ".tmp"), "body of " + name);
        fs::rename(h.home.path() / (name + ".tmp"), perch / "inbox" / name);
      };
      zell::runner::ProcessOutput first, second;
      if (pair == Pair::poll_start || pair == Pair::start_start) {
        fs::create_directories(perch / "inbox");
        std::thread a([&] { first = h.run(pair == Pair::poll_start ? poll : start, {}); });
        second = h.run(start, {});
        if (pair == Pair::poll_start && second.exit_code != 0) send("m.msg");  // ends the poll
        a.join();
        EXPECT_NE(first.exit_code == 0, second.exit_code == 0)
            << "exactly one wins; first: " << first.stderr_bytes << "; second: "
            << second.stderr_bytes;
        EXPECT_EQ(first.exit_code == 0 ? second.exit_code : first.exit_code, 1);
      } else if (pair == Pair::start_stop) {
        ASSERT_EQ(h.run(start, {}).exit_code, 0);
        ASSERT_EQ(h.run(stop, {}).exit_code, 0);
        std::thread a([&] { first = h.run(start, {}); });
        second = h.run(stop, {});
        a.join();
        EXPECT_EQ(first.exit_code, 0) << first.stderr_bytes;
        EXPECT_EQ(second.exit_code, 0) << second.stderr_bytes;
        const bool online = fs::exists(perch / "ready");
        EXPECT_EQ(fs::exists(psyche / "ready"), online) << "the agent and its psyche perch agree";
        const bool said_stopped = second.stdout_bytes == "stopped live agent race\n";
        EXPECT_EQ(said_stopped, !online) << "stop said: " << second.stdout_bytes;
      } else {
        constexpr int kMessages = 20;
        // The first poll waits for a message; it must notice on its own that its perch is gone.
        std::thread a([&] { first = h.run({"poll", "race", "listen"}, {}); });
        EXPECT_TRUE(zell::unit_test::wait_until([&] { return fs::exists(perch / "ready"); }));
        fs::remove_all(perch);
        std::thread b(
            [&] { second = h.run({"poll", "race", "listen", "--pulse-interval", "1"}, {}); });
        const bool ready = zell::unit_test::wait_until([&] { return fs::exists(perch / "ready"); });
        for (int i = 0; i < kMessages; ++i) send("m" + std::to_string(i) + ".msg");
        b.join();
        send("end.msg");  // ends a first poll that went on listening (and counts against it)
        a.join();
        EXPECT_TRUE(ready);
        EXPECT_EQ(first.exit_code, 1) << first.stderr_bytes;
        EXPECT_NE(first.stderr_bytes.find("was removed or replaced while this poll listened"),
                  std::string::npos)
            << first.stderr_bytes;
        EXPECT_EQ(second.exit_code, 0) << second.stderr_bytes;
        std::map<std::string, int> deliveries;
        std::istringstream lines(first.stdout_bytes + second.stdout_bytes);
        for (std::string line; std::getline(lines, line);) {
          if (line.rfind("EVENT:race ", 0) != 0) continue;
          ++deliveries[nlohmann::json::parse(line.substr(11)).at("file").get<std::string>()];
        }
        EXPECT_EQ(deliveries.size(), static_cast<std::size_t>(kMessages));
        for (const auto& [file, count] : deliveries) EXPECT_EQ(count, 1) << file;
      }
    }
  }
}

}  // namespace
