// Files the tool cannot trust: what it reads is bounded, what it writes stays inside the home.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "handoff/manifest_path.h"
#include "platform/readable_file.h"
#include "text/path.h"
#include "zell/guarded_fs.h"
#include "zell/pending_handoff.h"
#include "zell/perch_state.h"
#include "zell_tool_test_home.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "descriptor_limit.h"
#endif

using namespace zell::tool_test;
using zell::handoff::manifest_path;

namespace {

#ifndef _WIN32
using zell::unit_test::lowest_free_descriptor;
#endif

TEST(BoundedRead, TakesRegularFilesUpToTheLimitOnly) {
  TempDir tmp = TempDir::create("zell-read-test").value();
#ifndef _WIN32
  const int first_free = lowest_free_descriptor();
#endif
  const std::size_t limit = 1000;
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: a directory
    bool read;
    ReadFailure why;
  };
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
    const auto got = read_file(path, limit);
    ASSERT_EQ(got.has_value(), c.read) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.contents) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.why) << c.name;
    }
  }
  const auto missing = read_file(tmp.path() / "missing", limit);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ReadFailure::unreadable);
#ifdef __linux__
  // A regular file whose read fails (the process's memory from address 0, never mapped: EIO)
  // is unreadable, and the read ends.
  const auto failing = read_file("/proc/self/mem", limit);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error(), ReadFailure::unreadable);
  // A regular file whose size the system does not tell (0 here) is held to the limit as it is
  // read.
  const auto untold = read_file("/proc/self/maps", 100);
  ASSERT_FALSE(untold.has_value()) << untold->size() << " bytes read past a limit of 100";
  EXPECT_EQ(untold.error(), ReadFailure::too_large);
#endif
#ifndef _WIN32
  // Every read closed what it opened: a poll reads a file a message for as long as it runs.
  EXPECT_EQ(lowest_free_descriptor(), first_free) << "a read left a descriptor open";
#endif
}

// A perch's info.json is read up to 64 KiB (docs/limits.md); one byte more and it counts as
// unreadable, as a perch with no record.
TEST(BoundedRead, APerchsRecordIsReadUpTo64KiB) {
  TempDir tmp = TempDir::create("zell-read-test").value();
  const std::string record = R"({"zell_id":"big","pid":0})";
  for (const std::size_t size : {std::size_t{64} << 10, (std::size_t{64} << 10) + 1}) {
    SCOPED_TRACE(size);
    write(tmp.path() / "info.json", record + std::string(size - record.size(), ' '));
    EXPECT_EQ(read_info(tmp.path()).has_value(), size == (std::size_t{64} << 10));
  }
}

TEST(BoundedRead, FifosAndDevicesAreNeverOpenedForWaitingOrReadWithoutEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and device links in a home are POSIX file types";
#else
  TempDir tmp = TempDir::create("zell-read-test").value();
  const auto fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = tmp.path() / "zero";
  fs::create_symlink("/dev/zero", zero);
  const auto regular = tmp.path() / "regular";
  write(regular, "linked");
  const auto to_regular = tmp.path() / "to_regular";
  fs::create_symlink(regular, to_regular);

  for (const auto& p : {fifo, zero}) {
    const auto read = read_file(p, kManifestLimit);
    ASSERT_FALSE(read.has_value()) << p;
    EXPECT_EQ(read.error(), ReadFailure::not_regular) << p;
  }
  const auto linked = read_file(to_regular, kManifestLimit);
  ASSERT_TRUE(linked.has_value()) << "a link to a regular file is read";
  EXPECT_EQ(*linked, "linked");

  // The same files in the places the tool reads: the manifest, info.json, status, a message.
  Home h;
  fs::create_directories(manifest_path(h.path()).parent_path());
  ASSERT_EQ(::mkfifo(manifest_path(h.path()).c_str(), 0600), 0);
  const auto perch = h.root() / "odd";
  fs::create_directories(perch / "inbox");
  ASSERT_EQ(::mkfifo((perch / "info.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", perch / "status");
  write(perch / "ready", "");
  h.running_exe = h.path() / "zell";
  EXPECT_FALSE(pending_handoff(h.path(), h.running_exe).has_value());
  EXPECT_FALSE(read_info(perch).has_value());
  EXPECT_FALSE(read_status(perch).has_value());
  EXPECT_EQ(h.list({true, false, false, true}), 0) << h.err;
  EXPECT_NE(h.out.find("OFFLINE:odd\n"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("info: (unreadable)"), std::string::npos) << h.out;
#endif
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
    TempDir home = TempDir::create("zell-link-home").value();
    TempDir outside = TempDir::create("zell-link-outside").value();
    write(outside.path() / "precious", "keep");
    write(outside.path() / "inbox" / "m.msg", "keep");
    write(outside.path() / "nested" / "agent-psyche" / "inbox" / "m.msg", "keep");
    const auto before = snapshot(outside.path());
    const auto link = home.path() / c.link;
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside.path(), link);
    Environment env{{"HOME", home.path().string()}};
    env.push_back({"KIV_HOME", c.kiv_home_given ? (home.path() / ".kiv").string() : ""});

    PollRequest req = poll_once("p");
    req.setup = true;
    const auto polled = run_in(env, [&](const Invocation& inv) { return run_poll(req, inv); });
    const auto started = run_in(env, [](const Invocation& inv) {
      return run_live_start({"agent", std::nullopt, false}, inv);
    });
    const auto stopped =
        run_in(env, [](const Invocation& inv) { return run_live_stop({"agent", false}, inv); });

    const std::string refusal = link.string() +
                                " is a symbolic link; the tool never writes or deletes through a "
                                "link in its home: replace it with a directory";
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
  TempDir outside = TempDir::create("zell-link-outside").value();
  const auto inbox = h.root() / "ag" / "nested" / "ag-psyche" / "inbox";
  fs::remove_all(inbox);
  fs::create_directory_symlink(outside.path(), inbox);
  for (const LiveStopRequest& req : {LiveStopRequest{"ag", false},
                                     LiveStopRequest{std::nullopt, true}}) {
    EXPECT_EQ(h.stop(req), 1) << req.all;
    EXPECT_NE(h.err.find(inbox.string() + " is a symbolic link"), std::string::npos) << h.err;
    EXPECT_TRUE(present(h.root() / "ag" / "ready")) << "nothing was stopped halfway";
  }
#endif
}

TEST(WholeWrites, TheNextWriterRemovesTheTemporaryFilesOfWritersThatDied) {
  Home h;
  const auto dir = h.path() / "perch";
  const auto dead = dir / ("info.json.tmp-" + std::to_string(kNoSuchPid));
  // The process that started this test is alive, and writes no file here.
  const auto living =
      dir / ("info.json.tmp-" + std::to_string(zell::platform::parent_process_id()));
  const auto other_file = dir / ("status.tmp-" + std::to_string(kNoSuchPid));
  // Names that only look like a temporary file: no pid, or no number at all.
  const auto no_pid = dir / "info.json.tmp-";
  const auto no_number = dir / "info.json.tmp-12x";
  for (const auto& p : {dead, living, other_file, no_pid, no_number}) write(p, "{\"half");
  const auto written = write_file_atomically(dir / "info.json", "{}");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_file(dir / "info.json"), "{}");
  EXPECT_FALSE(present(dead)) << "a dead writer's temporary file stays for good";
  // (Under wine the test's parent is no Windows process, so it cannot be seen alive.)
  if (zell::platform::is_process_alive(zell::platform::parent_process_id())) {
    EXPECT_TRUE(present(living)) << "a living writer is still at work";
  }
  EXPECT_TRUE(present(other_file)) << "left to the next writer of that file";
  EXPECT_TRUE(present(no_pid)) << "no writer's file";
  EXPECT_TRUE(present(no_number)) << "no writer's file";
}

// A file that cannot be made (its directory is not there) is told, and nothing is left.
TEST(WholeWrites, AFileThatCannotBeMadeIsToldWithTheSystemsReason) {
  Home h;
  const auto path = h.path() / "no-such-perch" / "info.json";
  const auto written = write_file_atomically(path, "{}");
  ASSERT_FALSE(written.has_value());
  const std::string told = "cannot write " + zell::text::path_bytes(path) + ": ";
  EXPECT_EQ(written.error().rfind(told, 0), 0u) << written.error();
  EXPECT_GT(written.error().size(), told.size()) << "no reason given";
  EXPECT_FALSE(present(h.path() / "no-such-perch"));
}

TEST(WholeWrites, AFileAnotherCommandIsReadingIsReplacedOnceItIsDone) {
  // Another command has the file open for reading (a stop reading info.json while a start writes
  // it): Windows refuses the replacing rename until that reader is done, which the write waits
  // for instead of failing.
  Home h;
  const auto path = h.path() / "info.json";
  write(path, "old");
  std::optional<zell::platform::ReadableFile> reader(std::in_place, path);
  ASSERT_TRUE(*reader);
  std::thread done_reading([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader.reset();
  });
  const auto written = write_file_atomically(path, "new");
  done_reading.join();
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto now = read_file(path, kInfoLimit);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(*now, "new");
}

}  // namespace
