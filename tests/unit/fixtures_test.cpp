// The suite's fixtures, with the runner's probe program standing in for the CLI under test.
#include "fixtures/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <source_location>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/witness.h"
#include "harness/failure.h"
#include "harness/output_capture.h"
#include "harness/reporters/reporter.h"
#include "platform/exec.h"
#include "handoff/manifest_path.h"
#include "text/path.h"
#include "exported_variable.h"
#include "rerun_line.h"
#include "test_files.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "descriptor_limit.h"
#endif

namespace zell::fixtures {

// The harness's side of a check: how a failed one stops a scenario.
using harness::fail;
using harness::Failure;
using harness::require;
// ... and how the harness runs a scenario on its thread.
using harness::captured_around_failure;
using harness::Outcome;
using harness::run_captured;
using harness::TestEntry;
using harness::TestResult;

namespace {

namespace fs = std::filesystem;

using unit_test::ExportedVariable;

// The bytes of a file the case expects to be there.
std::string read_file(const fs::path& path) {
  EXPECT_TRUE(fs::is_regular_file(path)) << "cannot read " << path;
  return unit_test::read_file(path);
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Sandbox, LayoutAndFileBytesWithoutManifest) {
  const Sandbox sandbox = make_sandbox();
  const fs::path& home = sandbox.path();
  EXPECT_EQ(entries_of(home), (std::vector<std::string>{".claude", "tmp"}));
  EXPECT_TRUE(entries_of(home / "tmp").empty());
  EXPECT_EQ(entries_of(home / ".claude"),
            (std::vector<std::string>{"LIVE_AGENT_IDS.json", "plugins", "settings.json"}));
  EXPECT_TRUE(entries_of(home / ".claude" / "plugins").empty());
  EXPECT_EQ(read_file(home / ".claude" / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
  std::string cli = cli_under_test_path().string();
  std::replace(cli.begin(), cli.end(), '\\', '/');
  EXPECT_EQ(read_file(home / ".claude" / "settings.json"),
            R"({"env":{"ZELL":")" + cli + R"(","LIVE":")" + cli + R"( live"},"hooks":{}})");
  const auto settings = nlohmann::json::parse(read_file(home / ".claude" / "settings.json"));
  EXPECT_EQ(settings["env"]["LIVE"], cli + " live");
}

TEST(Sandbox, WritesAGivenManifestByteForByte) {
  for (const std::string manifest : {"NOT JSON", R"({"version":2,"plugins":{}})", ""}) {
    SCOPED_TRACE("manifest " + harness::quoted(std::string_view(manifest)));
    const Sandbox sandbox = make_sandbox(manifest);
    EXPECT_EQ(read_file(manifest_path(sandbox.path())), manifest);
  }
}

TEST(Sandbox, IsGoneWhenItsOwnerEndsAlsoAfterAFailedCheck) {
  fs::path passed, failed;
  {
    const Sandbox sandbox = make_sandbox("NOT JSON");
    passed = sandbox.path();
    seed_listener_perch(sandbox.path(), "kept");
  }
  EXPECT_THROW(
      {
        const Sandbox sandbox = make_sandbox();
        failed = sandbox.path();
        make_directories(sandbox.path() / ".kiv" / "zellery" / "x" / "inbox");
        write_file(sandbox.path() / ".kiv" / "zellery" / "x" / "inbox" / "m.msg", "hello");
        require(false, "a check that fails");
      },
      Failure);
  ASSERT_FALSE(passed.empty());
  ASSERT_FALSE(failed.empty());
  EXPECT_FALSE(fs::exists(passed));
  EXPECT_FALSE(fs::exists(failed));
}

#ifndef _WIN32
// A temporary directory that cannot hold a sandbox or an install directory stops the scenario
// with the reason and what to do about it.
TEST(Sandbox, ATemporaryDirectoryThatCannotHoldOneStopsTheScenarioSayingSo) {
  const runner::TempDir own = runner::TempDir::create("zell-fixtures-no-tmp").value();
  const fs::path missing = own.path() / "missing";
  const ExportedVariable exported("TMPDIR", missing.string());
  const std::string said = "cannot create a directory in the temporary directory " +
                           text::debug_quoted_path(missing) + " (set TMPDIR to a writable directory)";
  const std::vector<std::pair<std::string, void (*)()>> makers = {
      {"sandbox", [] { (void)make_sandbox(); }},
      {"install directory", [] { (void)make_install_dir(); }},
      {"witness install", [] { (void)make_witness_install(); }},
  };
  for (const auto& [what, make] : makers) {
    try {
      make();
      ADD_FAILURE() << what << " made in a missing directory";
    } catch (const Failure& failure) {
      EXPECT_NE(failure.message().find(said), std::string::npos) << what << ": " << failure.message();
    }
  }
  EXPECT_FALSE(fs::exists(missing));
}
#endif

TEST(PluginManifest, InstallPathRoundTripsThroughTheJsonReader) {
  struct Case {
    std::string path;
    std::string in_text;  // how the path stands in the manifest
  };
  const std::vector<Case> cases = {
      {"/tmp/install dir", "/tmp/install dir"},
      {R"(C:\Users\a b\install)", R"(C:\\Users\\a b\\install)"},
      {R"(\\server\share\)", R"(\\\\server\\share\\)"},
      {"/tmp/quote\"d", R"(/tmp/quote\"d)"},
      {"/tmp/tab\there", R"(/tmp/tab\there)"},
      {"/tmp/bell\a", R"(/tmp/bell\u0007)"},
      {"/tmp/ünïcode", "/tmp/ünïcode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("path " + c.path);
    const std::string text =
        write_plugin_manifest(*text::path_from_bytes(c.path));
    EXPECT_EQ(text, R"({"version":2,"plugins":{"kiv@tesmo":[{"installPath":")" + c.in_text +
                        R"(","version":"test-bin-b","scope":"user"}]}})");
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << text;
    EXPECT_EQ(doc["plugins"]["kiv@tesmo"][0]["installPath"], c.path) << text;
  }
}

#ifndef _WIN32
// A JSON text is UTF-8, so no manifest can name such a directory: the scenario stops and says
// why, instead of naming another directory (the path with U+FFFD in it) and failing as if the
// tool had not handed off.
TEST(PluginManifest, InstallDirectoryWhosePathIsNotUtf8StopsTheScenarioSayingSo) {
  try {
    (void)write_plugin_manifest(fs::path("/tmp/bad\xff" "name"));
    ADD_FAILURE() << "a manifest was written";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(),
              "the install directory \"/tmp/bad\\xffname\" is not UTF-8, so no plugin manifest can "
              "name it; set TMPDIR to a directory whose path is UTF-8");
  }
}
#endif

TEST(ListenerPerch, ExactFilesAndAnExistingInboxIsKept) {
  const Sandbox sandbox = make_sandbox();
  const fs::path expected = sandbox.path() / ".kiv" / "zellery" / "dup-bypass-test";
  make_directories(expected / "inbox");
  write_file(expected / "inbox" / "old.msg", "old");
  write_file(expected / "ready", "stale");

  const fs::path perch = seed_listener_perch(sandbox.path(), "dup-bypass-test");
  EXPECT_EQ(perch, expected);
  EXPECT_EQ(read_file(perch / "ready"), "");
  EXPECT_EQ(read_file(perch / "inbox" / "old.msg"), "old");
  EXPECT_EQ(read_file(perch / "info.json"),
            R"({"zell_id":"dup-bypass-test","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
                std::to_string(platform::current_process_id()) +
                R"(,"session_id":"test","state":"listener"})");
}

TEST(ListenerPerch, IdThatIsNotOnePathComponentIsRefused) {
  const Sandbox sandbox = make_sandbox();
  for (const std::string& id : std::vector<std::string>{
           "", ".", "..", "../escape", "a/b", R"(a\b)", "c:d", std::string("a\0b", 3)}) {
    try {
      (void)seed_listener_perch(sandbox.path(), id);
      ADD_FAILURE() << id << ": seeded";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(),
                "perch id " + text::quoted(std::string_view(id)) + " is not a single path component");
    }
  }
  EXPECT_FALSE(fs::exists(sandbox.path() / ".kiv"));
  EXPECT_FALSE(fs::exists(sandbox.path().parent_path() / "escape"));
}

TEST(FixtureFailures, FileSystemErrorsStopWithTheSystemDescription) {
  const Sandbox sandbox = make_sandbox();
  const fs::path missing = sandbox.path() / "no" / "such" / "dir" / "file";
  try {
    write_file(missing, "x");
    FAIL() << "writing into a missing directory succeeded";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.message().find("cannot write file: No such file or directory"),
              std::string::npos)
        << failure.message();
  }
  write_file(sandbox.path() / "plain", "x");
  try {
    make_directories(sandbox.path() / "plain" / "sub");
    FAIL() << "directories made below a file";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.message().find("cannot create directories: "), std::string::npos)
        << failure.message();
    EXPECT_NE(failure.message().find(path_text(sandbox.path() / "plain" / "sub")),
              std::string::npos)
        << failure.message();
  }
}

#ifndef _WIN32
// A file whose bytes the system refuses when they are flushed (here: past the file size limit,
// less than a buffer's worth, so only the close writes them) is a failure of the write too.
TEST(FixtureFailures, AWriteRefusedWhenTheFileIsClosedStopsTheScenario) {
  const Sandbox sandbox = make_sandbox();
  const fs::path file = sandbox.path() / "f";
  struct sigaction ignore {}, before_signal {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before_signal), 0);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message = "(passed)";
  try {
    write_file(file, std::string(100, 'x'));
  } catch (const Failure& failure) {
    message = failure.message();
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::sigaction(SIGXFSZ, &before_signal, nullptr);
  EXPECT_NE(message.find("cannot write file: File too large"), std::string::npos) << message;
}
#endif

TEST(Checks, ExistsFailsWithTheReasonWhenAPathCannotBeExamined) {
  const Sandbox sandbox = make_sandbox();
  const fs::path& home = sandbox.path();
  write_file(home / "file", "x");
  EXPECT_TRUE(fixtures::exists(home / "file"));
  EXPECT_TRUE(fixtures::exists(home / ".claude"));
  EXPECT_FALSE(fixtures::exists(home / "missing"));
  EXPECT_FALSE(fixtures::exists(home / "file" / "below-a-file")) << "a file has no entries: absent";
#ifdef _WIN32
  GTEST_SKIP() << "the unexaminable paths below are built with POSIX symbolic links";
#else
  fs::create_symlink(home / "loop-b", home / "loop-a");
  fs::create_symlink(home / "loop-a", home / "loop-b");
  struct Case {
    const char* what;
    fs::path path;
  };
  const Case cases[] = {
      {"a link that loops", home / "loop-a"},
      {"a name longer than the system allows", home / std::string(300, 'n')},
  };
  for (const auto& c : cases) {
    try {
      (void)fixtures::exists(c.path);
      ADD_FAILURE() << c.what << ": read as " << "there or absent";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message().rfind("cannot examine " + harness::quoted(c.path) + ": ", 0), 0u)
          << c.what << ": " << f.message();
    }
  }
#endif
}

// A file the tool left is read only when it is a regular file within the bound; anything else
// is named as what it is, never followed, waited on or read.
TEST(LeftFiles, AreReadOnlyAsRegularFilesWithinTheBoundAndNamedOtherwise) {
  const Sandbox sandbox = make_sandbox();
  const fs::path& home = sandbox.path();
  write_file(home / "small", "hello");
  write_file(home / "at-bound", std::string(kLeftFileLimit, 'b'));
  write_file(home / "past-bound", std::string(kLeftFileLimit + 1, 'p'));
  using Kind = LeftFile::Kind;
  struct Case {
    fs::path path;
    Kind kind;
    std::string described;  // empty: not compared
  };
  std::vector<Case> cases = {
      {home / "small", Kind::regular, "a regular file holding \"hello\" (5 bytes)"},
      {home / "at-bound", Kind::regular, ""},
      {home / "past-bound", Kind::too_large,
       "a regular file of 1048577 bytes, more than the 1048576 the suite reads"},
      {home / "missing", Kind::missing, "nothing"},
      {home / ".claude", Kind::directory, "a directory"},
  };
#ifndef _WIN32
  fs::create_symlink(home / "small", home / "link-to-small");
  fs::create_symlink("/dev/zero", home / "link-to-zero");
  fs::create_symlink(home / "missing", home / "dangling");
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  cases.push_back({home / "link-to-small", Kind::link,
                   "a symbolic link to " + harness::quoted(home / "small")});
  cases.push_back({home / "link-to-zero", Kind::link, "a symbolic link to \"/dev/zero\""});
  cases.push_back({home / "dangling", Kind::link, ""});
  cases.push_back({home / "fifo", Kind::other, "a FIFO"});
  if (::getuid() != 0) {
    write_file(home / "no-read", "x");
    fs::permissions(home / "no-read", fs::perms::none);
    cases.push_back({home / "no-read", Kind::unreadable, "something that cannot be read: Permission denied"});
  }
#endif
  for (const auto& c : cases) {
    const LeftFile found = read_left_file(c.path);
    EXPECT_EQ(found.kind, c.kind) << c.path;
    if (!c.described.empty()) {
      EXPECT_EQ(describe(found), c.described) << c.path;
    }
    if (c.kind != Kind::regular) {
      EXPECT_EQ(found.bytes, "") << c.path << ": nothing read";
    }
  }
  // A longer file shows its first 200 bytes, never cutting a sequence, and says there is more.
  write_file(home / "long", std::string(199, 'l') + "\u00e9" + std::string(50, 'l'));
  EXPECT_EQ(describe(read_left_file(home / "long")),
            "a regular file holding \"" + std::string(199, 'l') + "\"... (251 bytes)");
  write_file(home / "at-shown", std::string(200, 's'));
  EXPECT_EQ(describe(read_left_file(home / "at-shown")),
            "a regular file holding \"" + std::string(200, 's') + "\" (200 bytes)");
  EXPECT_EQ(read_left_file(home / "at-bound").bytes.size(), kLeftFileLimit);
  EXPECT_EQ(describe(read_left_file(home / "small", 4)),
            "a regular file of 5 bytes, more than the 4 the suite reads")
      << "the bound is the caller's";
}

#ifndef _WIN32
// A file or directory that cannot be opened (here: no descriptor left, which binds root too) is
// named for what it is and why it could not be read.
TEST(LeftFiles, WhatCannotBeOpenedIsNamedWithTheReason) {
  const Sandbox sandbox = make_sandbox();
  const fs::path& home = sandbox.path();
  write_file(home / "file", "x");
  make_directories(home / "dir" / "entry");
  std::string file, dir;
  {
    const zell::unit_test::DescriptorsLeft none(0);
    ASSERT_TRUE(none.set);
    file = describe(read_left_file(home / "file"));
    try {
      require_nothing_at(home / "dir", "m");
    } catch (const Failure& failure) {
      dir = failure.message();
    }
  }
  EXPECT_EQ(file, "something that cannot be read: Too many open files");
  EXPECT_EQ(dir, "m, but " + harness::quoted(home / "dir") + " is a directory");
}
#endif

// The layout checks look at each path itself: a link, a file or a directory where another kind
// belongs is named with its path and what it is.
TEST(LeftFiles, LayoutChecksNameThePathAndWhatIsThere) {
  const Sandbox sandbox = make_sandbox();
  const fs::path& home = sandbox.path();
  make_directories(home / "a" / "b" / "c");
  write_file(home / "file", "x");
  make_directories(home / "empty");
  const auto message_of = [](const auto& check) {
    try {
      check();
    } catch (const Failure& failure) {
      return failure.message();
    }
    return std::string("(passed)");
  };
  EXPECT_EQ(message_of([&] { require_real_directory(home, home / "a" / "b" / "c", "m"); }), "(passed)");
  EXPECT_EQ(message_of([&] { require_nothing_at(home / "missing", "m"); }), "(passed)");
  EXPECT_EQ(message_of([&] { require_real_directory(home, home / "file" / "c", "m"); }),
            "m, but " + harness::quoted(home / "file") + " is a regular file of 1 bytes");
  EXPECT_EQ(message_of([&] { require_nothing_at(home / "a", "m"); }),
            "m, but " + harness::quoted(home / "a") + " is a directory holding \"b\"");
  EXPECT_EQ(message_of([&] { require_nothing_at(home / "empty", "m"); }),
            "m, but " + harness::quoted(home / "empty") + " is an empty directory");
  // A directory of many entries is named by a few of them, in name order.
  make_directories(home / "few");
  make_directories(home / "many");
  for (const std::string name : {"h", "g", "f", "e", "d", "c", "b", "a"}) {
    write_file(home / "few" / name, "");
    write_file(home / "many" / name, "");
  }
  write_file(home / "many" / "i", "");
  EXPECT_EQ(message_of([&] { require_nothing_at(home / "few", "m"); }),
            "m, but " + harness::quoted(home / "few") +
                " is a directory holding \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\"");
  const std::string many = message_of([&] { require_nothing_at(home / "many", "m"); });
  const std::string many_head = "m, but " + harness::quoted(home / "many") + " is a directory holding ";
  EXPECT_EQ(many.rfind(many_head, 0), 0u) << many;
  EXPECT_TRUE(many.ends_with("\", ...")) << many;
  EXPECT_EQ(std::count(many.begin(), many.end(), '"') - std::count(many_head.begin(), many_head.end(), '"'), 16)
      << "eight names: " << many;
#ifndef _WIN32
  // Whatever else is there is named by its kind, and a path that cannot be examined says why.
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (home / "sock").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(listener);
  std::vector<std::pair<fs::path, std::string>> kinds = {
      {home / "fifo", "a FIFO"},
      {home / "sock", "a socket"},
      {"/dev/null", "a character device"},
      {home / std::string(300, 'n'), "something that cannot be examined: File name too long"},
  };
  // A block device, where the machine shows one.
  std::error_code error;
  for (fs::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error)) {
    if (it->is_block_file(error) && !it->is_symlink(error)) {
      kinds.push_back({it->path(), "a block device"});
      break;
    }
  }
  for (const auto& [path, what] : kinds) {
    EXPECT_EQ(message_of([&] { require_nothing_at(path, "m"); }),
              "m, but " + harness::quoted(path) + " is " + what);
  }
#endif
#ifndef _WIN32
  fs::create_directory_symlink(home / "a" / "b", home / "b-link");
  fs::create_symlink(home / "missing", home / "dangling");
  EXPECT_EQ(message_of([&] { require_real_directory(home, home / "b-link" / "c", "m"); }),
            "m, but " + harness::quoted(home / "b-link") + " is a symbolic link to " +
                harness::quoted(home / "a" / "b"));
  EXPECT_EQ(message_of([&] { require_nothing_at(home / "dangling", "m"); }),
            "m, but " + harness::quoted(home / "dangling") + " is a symbolic link to " +
                harness::quoted(home / "missing"));
#endif
}

TEST(CliCommand, PreparesTheRunInTheSandbox) {
  const fs::path home = "/home/someone";
  const CliCommand command = cli_command(home);
  EXPECT_EQ(command.program(), cli_under_test_path());
  EXPECT_TRUE(command.args().empty());
  EXPECT_FALSE(command.time_limit().has_value());
  const std::string temp = (home / "tmp").string();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"HOME", home.string()},        {"USERPROFILE", home.string()},
      {"KIV_HOME", (home / ".kiv").string()},
      {"TMPDIR", temp},               {"TMP", temp},
      {"TEMP", temp},                 {"TEMPDIR", temp}};
  EXPECT_EQ(command.env_overrides(), expected);
  EXPECT_EQ(command.work_dir(), home);
}

// The tool starts in its sandbox home: a relative path it writes lands there and goes with the
// sandbox, never beside the caller's files.
TEST(CliCommand, TheToolStartsInItsSandboxHome) {
  const Sandbox sandbox = make_sandbox();
  const auto run = cli_command(sandbox.path()).arg("cwd").output();
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_TRUE(fs::equivalent(run->stdout_bytes, sandbox.path())) << run->stdout_bytes;
}

// A file the tool makes in its temporary directory lands in its sandbox and goes with it, never
// in the caller's TMPDIR.
TEST(CliCommand, TheToolsTemporaryFilesGoWithItsSandbox) {
  const runner::TempDir callers = runner::TempDir::create("zell-fixtures-callers-tmp").value();
  fs::path made;
  {
    // TMPDIR chooses it on POSIX, TMP on Windows.
    const ExportedVariable exported("TMPDIR", callers.path().string());
    const ExportedVariable exported_tmp("TMP", callers.path().string());
    const Sandbox sandbox = make_sandbox();
    const auto run = cli_command(sandbox.path()).arg("make-temp-file").output();
    ASSERT_TRUE(run) << run.error().description;
    ASSERT_EQ(run->exit_code, 0) << run->stderr_bytes;
    made = run->stdout_bytes;
    EXPECT_EQ(made.parent_path(), sandbox.path() / "tmp");
    EXPECT_TRUE(fs::exists(made));
  }
  EXPECT_FALSE(fs::exists(made));
  const auto left = entries_of(callers.path());
#ifdef _WIN32
  // No owner marks there yet: nothing at all.
  EXPECT_EQ(left, std::vector<std::string>{});
#else
  // Only this process's own mark as the owner of the sandbox it made there.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("zell-owner-")) << left[0];
#endif
}

TEST(CliCommand, LaterSettingOfANameReplacesTheEarlierOne) {
  CliCommand command = cli_command("/h");
  command.env("KIV_HOME", "/elsewhere").env("ZELL_HANDOFF_CHILD", "1").env("ZELL_HANDOFF_CHILD", "0");
  EXPECT_EQ(command.env_overrides().size(), 8u);
  EXPECT_EQ(command.env_overrides()[2], (std::pair<std::string, std::string>{"KIV_HOME", "/elsewhere"}));
  EXPECT_EQ(command.env_overrides()[7],
            (std::pair<std::string, std::string>{"ZELL_HANDOFF_CHILD", "0"}));
}

TEST(CliCommand, OutputCapturesExitCodeAndStreamsWithTheOverrides) {
  const Sandbox sandbox = make_sandbox();
  const auto run = cli_command(sandbox.path()).arg("env").arg("KIV_HOME").output();
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->stdout_bytes, "count=1 value=" + (sandbox.path() / ".kiv").string());
  EXPECT_FALSE(fs::exists(sandbox.path() / ".kiv"));

  const auto failing = cli_command(sandbox.path()).arg("exit").arg("42").output();
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->exit_code, 42);

  const auto timed = cli_command(sandbox.path())
                         .arg("sleep")
                         .arg("60000")
                         .timeout(std::chrono::milliseconds(200))
                         .output_as_is();
  ASSERT_TRUE(timed) << "a time-out is not a failure of the run";
  EXPECT_EQ(timed->exit_code, 1);
}

TEST(CliCommand, SwitchesOfTheCallersEnvironmentNeverReachTheChild) {
  const Sandbox sandbox = make_sandbox();
  for (const std::string_view scrubbed : kScrubbedVariables) {
    const std::string name(scrubbed);
    SCOPED_TRACE(name);
    const ExportedVariable exported(name, "1");

    // Exported for real: an ordinary run of the probe inherits it.
    runner::ProcessSpec plain;
    plain.program = cli_under_test_path();
    plain.args = {"env", name};
    const auto control = runner::run(plain);
    ASSERT_TRUE(control) << control.error().description;
    EXPECT_EQ(control->stdout_bytes, "count=1 value=1");

    const auto inherited = cli_command(sandbox.path()).arg("env").arg(name).output();
    ASSERT_TRUE(inherited) << inherited.error().description;
    EXPECT_EQ(inherited->stdout_bytes, "count=0 unset");

    const auto own = cli_command(sandbox.path()).arg("env").arg(name).env(name, "0").output();
    ASSERT_TRUE(own) << own.error().description;
    EXPECT_EQ(own->stdout_bytes, "count=1 value=0") << "a run's own setting still reaches it";
  }
}

#ifndef _WIN32
// Paths are bytes here: a sandbox under a temporary directory whose name is not UTF-8 reaches the
// child as those bytes, never as text with U+FFFD in it (another directory, outside TMPDIR).
TEST(CliCommand, HomeWhosePathIsNotUtf8ReachesTheChildAsItsBytes) {
  const runner::TempDir own = runner::TempDir::create("zell-fixtures-bytes").value();
  const fs::path tmp = own.path() / "t\xff\xfe\x80";
  fs::create_directory(tmp);
  const ExportedVariable exported("TMPDIR", tmp.native());
  const Sandbox sandbox = make_sandbox();
  ASSERT_EQ(sandbox.path().parent_path(), tmp);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"HOME", sandbox.path().native()},
      {"USERPROFILE", sandbox.path().native()},
      {"KIV_HOME", (sandbox.path() / ".kiv").native()}};
  for (const auto& [name, value] : expected) {
    const auto run = cli_command(sandbox.path()).arg("env").arg(name).output();
    ASSERT_TRUE(run) << run.error().description;
    EXPECT_EQ(run->stdout_bytes, "count=1 value=" + value) << name;
  }
}
#endif

TEST(CliCommand, ARunEndedByItsTimeOutSaysSoInsteadOfAnExitCode) {
  const Sandbox sandbox = make_sandbox();
  struct Case {
    std::chrono::milliseconds limit;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::chrono::milliseconds(200), "none (timed out after 0.2 s)"},
      {std::chrono::milliseconds(1000), "none (timed out after 1 s)"},
      {std::chrono::milliseconds(1001), "none (timed out after 1.001 s)"},
      {std::chrono::milliseconds(1250), "none (timed out after 1.25 s)"}};
  for (const auto& c : cases) {
    const auto timed =
        cli_command(sandbox.path()).arg("sleep").arg("60000").timeout(c.limit).output_as_is();
    ASSERT_TRUE(timed) << c.text;
    EXPECT_EQ(timed->exit_code, 1) << c.text;
    EXPECT_EQ(timed->timed_out_after, c.limit) << c.text;
    EXPECT_EQ(exit_text(*timed), c.text);
  }
  // Without a time-out of its own a run ends after its longest run, as an error of the run.
  const auto endless =
      cli_command(sandbox.path()).arg("sleep").arg("60000").longest_run(std::chrono::milliseconds(300)).output_as_is();
  ASSERT_FALSE(endless) << "a run past its longest run passed as exit code " << endless->exit_code;
  EXPECT_EQ(endless.error().kind, zell::runner::ProcessErrorKind::kWait);
  EXPECT_EQ(endless.error().description, "still running after 0.3 s; terminated");
  // A child that exits with 1 by itself is not a time-out, with or without one set.
  for (const bool with_limit : {false, true}) {
    CliCommand command = cli_command(sandbox.path()).arg("exit").arg("1");
    if (with_limit) command.timeout(std::chrono::seconds(60));
    const auto run = command.output_as_is();
    ASSERT_TRUE(run) << with_limit;
    EXPECT_FALSE(run->timed_out_after.has_value()) << with_limit;
    EXPECT_EQ(exit_text(*run), "1") << with_limit;
  }
}

// A wrapper script whose tool crashed exits with 128 plus the signal: for the signals of a crash
// that is the crash, named as such; any other status is the program's own and passes through.
TEST(CliCommand, OutputFailsTheStatusAWrapperReportsForACrashedTool) {
  const Sandbox sandbox = make_sandbox();
  const std::string probe = path_text(cli_under_test_path().filename());
  struct Crash {
    int signal;
    std::string named;
  };
  std::vector<Crash> crashes = {{SIGSEGV, "signal " + std::to_string(SIGSEGV) + " (SIGSEGV)"},
                                {SIGABRT, "(SIGABRT)"},
                                {SIGILL, "(SIGILL)"},
                                {SIGFPE, "(SIGFPE)"}};
#ifdef SIGBUS
  crashes.push_back({SIGBUS, "(SIGBUS)"});
#endif
  for (const auto& crash : crashes) {
    const std::string code = std::to_string(128 + crash.signal);
    try {
      (void)cli_command(sandbox.path()).arg("exit").arg(code).expecting("exit code 0").output();
      ADD_FAILURE() << code << " passed as an exit of the program's own";
    } catch (const Failure& failure) {
      EXPECT_NE(failure.message().find("`" + probe + " exit " + code + "` exited with " + code +
                                       ", the status a wrapper script reports for a tool that "
                                       "died by "),
                std::string::npos)
          << failure.message();
      EXPECT_NE(failure.message().find(crash.named + ": a run that crashes never passes\n"
                                       "the scenario expected: exit code 0"),
                std::string::npos)
          << failure.message();
    }
  }
  try {
    // Word for word, once.
    (void)cli_command(sandbox.path()).arg("exit").arg("139").output();
    ADD_FAILURE() << "139 passed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(),
              "`" + probe + " exit 139` exited with 139, the status a wrapper script reports "
              "for a tool that died by signal 11 (SIGSEGV): a run that crashes never passes");
  }
  // Not a crash: ended by the user or the system (SIGTERM, SIGKILL, SIGPIPE, SIGINT), or codes of
  // the program's own.
  for (const int code : {128, 128 + SIGTERM, 128 + SIGINT, 137, 141, 255, 2}) {
    const auto run = cli_command(sandbox.path()).arg("exit").arg(std::to_string(code)).output();
    ASSERT_TRUE(run) << code;
    EXPECT_EQ(run->exit_code, code);
  }
}

// A run that could meet no scenario's expectation stops the scenario at the line that asked for
// it, naming the run, how it ended and what the scenario expected; any exit code passes through.
TEST(CliCommand, OutputFailsARunThatCrashedOrTimedOutAndNamesItsExpectation) {
  const Sandbox sandbox = make_sandbox();
  const std::string probe = path_text(cli_under_test_path().filename());
  struct Case {
    std::vector<std::string> args;
    std::optional<std::chrono::milliseconds> limit;
    std::string message;  // empty: the run passes through
    std::optional<std::chrono::milliseconds> longest = std::nullopt;  // its longest run
  };
  const std::vector<Case> cases = {
#ifdef _WIN32
      {{"terminate", "C0000005"}, std::nullopt,
       "`" + probe + " terminate C0000005` with ZELL_HANDOFF_CHILD=1 ended by status 0xC0000005 "
       "(access violation) instead of exiting: a run that crashes never passes\n"
       "the scenario expected: exit code 42"},
#else
      {{"raise", "11"}, std::nullopt,
       "`" + probe + " raise 11` with ZELL_HANDOFF_CHILD=1 ended by signal 11 (SIGSEGV) instead "
       "of exiting: a run that crashes never passes\nthe scenario expected: exit code 42"},
#endif
      {{"sleep", "60000"}, std::chrono::milliseconds(250),
       "`" + probe + " sleep 60000` with ZELL_HANDOFF_CHILD=1 timed out after 0.25 s and was "
       "terminated\nthe scenario expected: exit code 42"},
      {{"sleep", "60000"}, std::nullopt,
       "`" + probe + " sleep 60000` with ZELL_HANDOFF_CHILD=1 was still running after 0.25 s, the "
       "longest any run may take, and was terminated\nthe scenario expected: exit code 42",
       std::chrono::milliseconds(250)},
      {{"exit", "3"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    CliCommand command = cli_command(sandbox.path());
    for (const auto& a : c.args) command.arg(a);
    command.env("ZELL_HANDOFF_CHILD", "1").expecting("exit code 42");
    if (c.limit) command.timeout(*c.limit);
    if (c.longest) command.longest_run(*c.longest);
    const unsigned line = std::source_location::current().line() + 2;
    try {
      const auto run = command.output();
      EXPECT_EQ(c.message, "") << c.args[0] << " passed through";
      ASSERT_TRUE(run);
      EXPECT_EQ(run->exit_code, 3);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.message);
      EXPECT_EQ(failure.location().line(), line) << "the failure names the scenario's own line";
    }
  }
}

// What a run leaves running fails it, naming each process, unless the run starts one on purpose:
// then the suite ends it all the same and says so in the scenario's output, and the run passes
// on with its streams marked as not kept whole (the process held them open).
TEST(CliCommand, ARunThatLeavesAProcessFailsUnlessItMayAndIsNotedWhenItMay) {
  const Sandbox sandbox = make_sandbox();
#ifdef _WIN32
  const std::string where = " (in its job)";
#else
  const std::string where = " (in its process group)";
#endif
  struct Case {
    bool may;
    std::string failure;  // empty: the run passes
    std::string note;     // what the scenario's output gets
  };
  // A grandchild that holds both streams and writes only after a minute.
  CliCommand command = cli_command(sandbox.path())
                           .arg("leave-grandchild")
                           .arg(path_text(cli_under_test_path()))
                           .arg("60000")
                           .expecting("exit code 0");
  const std::string left = command.describe() + " left 1 process(es) running after it exited: \"" +
                           path_text(cli_under_test_path().filename()) + "\"" + where;
  const std::vector<Case> cases = {
      {false,
       left + "; the suite ended them, but what a run leaves running goes on acting on its files "
              "after the tool has exited\nthe scenario expected: exit code 0",
       ""},
      {true, "", "note: " + left + "; ended by the suite, as expected\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.may ? "may leave processes" : "may not");
    CliCommand run_of_case = command;
    if (c.may) run_of_case.may_leave_processes();
    // Outside a scenario each run is told on standard output as it ends; the note follows it.
    const auto note_printed = [] {
      const std::string out = testing::internal::GetCapturedStdout();
      const auto at = out.find("note: ");
      return at == std::string::npos ? std::string() : out.substr(at);
    };
    testing::internal::CaptureStdout();
    try {
      const auto run = run_of_case.output();
      EXPECT_EQ(note_printed(), c.note);
      ASSERT_EQ(c.failure, "") << "passed";
      ASSERT_TRUE(run) << run.error().description;
      EXPECT_EQ(run->stdout_bytes, "parent-done\n");
      EXPECT_EQ(run->left_running.size(), 1u);
      for (const auto& [stream, name] : {std::pair{Stream::out, "stdout"}, {Stream::err, "stderr"}}) {
        try {
          require_absent(*run, stream, "grandchild-late", "no late line");
          ADD_FAILURE() << name << " counted as kept whole";
        } catch (const Failure& failure) {
          EXPECT_EQ(failure.message(),
                    std::string("no late line\n(") + name +
                        " was still held open by a process the run started when the run ended, "
                        "so what came after cannot be searched and absence cannot be shown)");
        }
      }
    } catch (const Failure& failure) {
      EXPECT_EQ(note_printed(), c.note);
      EXPECT_EQ(failure.message(), c.failure);
    }
  }
}

TEST(CliCommand, DescribeNamesTheProgramTheArgumentsAndTheSwitchesOnly) {
  CliCommand command("/some/dir/zell");
  command.arg("poll").arg("a b").arg("").arg("--pulse-interval=2").arg("x\ny");
  command.env("HOME", "/home/h").env("ZELL_UNDER_WRAPPER", "1").env("KIV_TRAMPOLINE_GUARD", "it's");
  EXPECT_EQ(command.describe(),
            "`zell poll \"a b\" \"\" --pulse-interval=2 \"x\\ny\"` with ZELL_UNDER_WRAPPER=1, "
            "KIV_TRAMPOLINE_GUARD=\"it's\"");
  EXPECT_EQ(CliCommand("zell").describe(), "`zell`");
}

// Absence can be shown only on a stream kept whole: a marker in the kept part, or any part not
// kept (past the capture bound, or after a reader stopped short), fails the check.
TEST(RequireAbsent, FailsOnTheMarkerAndOnAnyStreamNotKeptWhole) {
  struct Case {
    std::string row;
    std::string bytes;
    std::uint64_t dropped;
    bool cut;
    std::string message;  // empty: the check passes
  };
  const std::vector<Case> cases = {
      {"whole, marker absent", "HANDOFF; trampolin", 0, false, ""},
      {"whole, marker present", "x HANDOFF: y", 0, false, "no marker"},
      {"dropped bytes", std::string(10, ' '), 7, false,
       "no marker\n(stderr passed the capture bound: the run wrote 7 bytes past the first 10 "
       "that the suite keeps, so what they hold cannot be searched and absence cannot be shown)"},
      {"dropped bytes, marker in the kept part", "HANDOFF: ", 7, false, "no marker"},
      {"stream cut short", "", 0, true,
       "no marker\n(stderr was still held open by a process the run started when the run "
       "ended, so what came after cannot be searched and absence cannot be shown)"},
  };
  for (const auto& c : cases) {
    CapturedRun run;
    run.stderr_bytes = c.bytes;
    run.stderr_dropped = c.dropped;
    run.stderr_cut = c.cut;
    run.capture_limit = 10;
    run.stdout_bytes = "HANDOFF: on the other stream";
    try {
      require_absent(run, Stream::err, "HANDOFF:", "no marker");
      EXPECT_EQ(c.message, "") << c.row << ": passed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.message) << c.row;
    }
  }
  CapturedRun out_only;
  out_only.stdout_dropped = 1;
  EXPECT_THROW(require_absent(out_only, Stream::out, "x", "m"), Failure) << "stdout is judged too";
  EXPECT_NO_THROW(require_absent(out_only, Stream::err, "x", "m")) << "each stream on its own";
}

TEST(CliCommand, AStreamBeyondTheLimitKeepsItsHeadAndNotesTheTruncation) {
  const Sandbox sandbox = make_sandbox();
  const auto run = cli_command(sandbox.path())
                       .arg("flood-stream")
                       .arg("stdout")
                       .arg("250000")
                       .capture_limit(100000)
                       .output();
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->stdout_dropped, 150000u);
  EXPECT_EQ(run->stdout_bytes,
            std::string(100000, 'o') +
                "\n[output truncated after 100000 bytes; 150000 more bytes dropped]");
  EXPECT_EQ(run->stderr_dropped, 0u);
  EXPECT_EQ(run->stderr_bytes, "");
  // What a check of absence says of it names the command's own limit.
  try {
    require_absent(*run, Stream::out, "x", "no x");
    ADD_FAILURE() << "a truncated stream counted as kept whole";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(),
              "no x\n(stdout passed the capture bound: the run wrote 150000 bytes past the first "
              "100000 that the suite keeps, so what they hold cannot be searched and absence "
              "cannot be shown)");
  }
  EXPECT_NO_THROW(require_absent(*run, Stream::err, "x", "no x"));
}

TEST(CliCommand, ProgramThatCannotStartIsReportedWithTheRunsNameAndItsPath) {
  const Sandbox sandbox = make_sandbox();
  const fs::path missing = sandbox.path() / "zell-missing";
  const auto run = CliCommand(missing).arg("list").output();
  ASSERT_FALSE(run);
  const std::string message = run_failure("failed to run zell list", run.error());
  // "failed to run zell list: /tmp/zell-sandbox-.../zell-missing: No such file or directory"
  const std::string head = "failed to run zell list: " + path_text(missing) + ": ";
  EXPECT_EQ(message.rfind(head, 0), 0u) << message;
  EXPECT_GT(message.size(), head.size()) << message;
}

#ifdef __linux__
// Runs `command` with hardly any address space left to this process (as the runner's own test
// caps it), so that its readers' stacks cannot be mapped; exits with 3 when the run stopped the
// scenario, 4 when it came back as an error, 5 when it ran, each saying so on stderr.
[[noreturn]] void run_without_room_for_threads(const CliCommand& command) {
  std::ifstream status("/proc/self/status");
  unsigned long size_kb = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) size_kb = std::stoul(line.substr(7));
  }
  const rlimit cap{(size_kb + 1024) * 1024, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(71);
  try {
    const auto run = command.output_as_is();
    std::fputs(run ? "ran" : ("returned: " + run.error().description).c_str(), stderr);
    std::_Exit(run ? 5 : 4);
  } catch (const Failure& failure) {
    std::fputs(("stopped: " + failure.message()).c_str(), stderr);
    std::_Exit(3);
  }
}

// A run whose reader threads cannot be created stops the scenario with the system's description
// rather than coming back as an error the scenario may read as the tool's own failure to start.
TEST(CliCommand, AReaderThreadThatCannotBeCreatedStopsTheScenario) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes need address space beyond any small limit";
#endif
  // In a process of its own, started afresh: one that has run anything before keeps the stacks
  // of its finished threads for the next, and needs no new room for them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Sandbox sandbox = make_sandbox();
  const CliCommand command = cli_command(sandbox.path()).arg("exit").arg("0");
  EXPECT_EXIT(run_without_room_for_threads(command), ::testing::ExitedWithCode(3),
              "^stopped: cannot create a thread: ");
}
#endif

TEST(StageCliBinary, CopiesTheExecutableAndReplacesAnOldCopy) {
  const InstallDir dir = make_install_dir();
  const fs::path expected = dir.path() / cli_under_test_path().filename();
  write_file(expected, "an older copy");
  const fs::path staged = stage_cli_binary(dir.path());
  EXPECT_EQ(staged, expected);
  EXPECT_EQ(read_file(staged), read_file(cli_under_test_path()));
  const auto run = CliCommand(staged).arg("exit").arg("7").output();
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 7);
}

TEST(StageCliBinary, FailureStopsWithItsMessage) {
  const InstallDir dir = make_install_dir();
  try {
    stage_cli_binary(dir.path() / "missing-subdir");
    FAIL() << "copying into a missing directory succeeded";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message().rfind("failed to copy test binary: ", 0), 0u) << failure.message();
  }
}

// A scenario's body run as the harness runs it: its result, with what it printed.
TestResult run_scenario(void (*body)(), bool capture = true, bool show_passing = false) {
  TestEntry entry;
  entry.name = "scenario";
  entry.body = body;
  return run_captured(entry, capture, show_passing);
}

// A failing scenario's sandbox tells, after the failure, each run the scenario made (the command
// with its switches, how it ended and how long it took, excerpts of both streams) and the
// sandbox's files, the small record files whole; all within the bound, saying what it left out.
TEST(Transcript, AFailingScenarioTellsEachRunAndItsSandboxWithinTheBound) {
  const TestResult result = run_scenario([] {
    const Sandbox sandbox = make_sandbox();
    make_directories(sandbox.path() / "many");
    for (int i = 0; i < 250; ++i) write_file(sandbox.path() / "many" / ("f" + std::to_string(i)), "x");
    make_directories(sandbox.path() / ".kiv" / "zellery" / "x");
    write_file(sandbox.path() / ".kiv" / "zellery" / "x" / "status", "online\n");
    (void)cli_command(sandbox.path()).arg("exit").arg("3").env("ZELL_HANDOFF_CHILD", "1").output_as_is();
    for (int i = 0; i < 6; ++i) {
      (void)cli_command(sandbox.path()).arg("flood-stream").arg("stdout").arg("20000").output_as_is();
    }
    fail("the scenario's own message");
  });
  ASSERT_EQ(result.outcome, Outcome::failed);
  const auto [before, after] = captured_around_failure(result);
  EXPECT_EQ(before, "") << "nothing is told before the failure";
  const std::string text(after);
  const std::string probe = path_text(cli_under_test_path().filename());
  for (const std::string& part : {
           "\nruns of the CLI under test, in order:\n1. `" + probe +
               " exit 3` with ZELL_HANDOFF_CHILD=1\n   exit code 3 after ",
           std::string(" s\n   stdout: (empty)\n   stderr: (empty)\n2. `") + probe +
               " flood-stream stdout 20000`\n   exit code 0 after ",
           std::string("   stdout:\n     oooo"), std::string(" bytes omitted \u2026]\n     oooo"),
           std::string(" more runs left out: the transcript keeps 32768 bytes of runs]\n"),
           std::string("\nwhat the sandbox \""), std::string("\" held:\n   .claude/\n"),
           std::string("   .kiv/zellery/x/status (7 bytes):\n       online\n"),
           // Other files are named with their sizes, their text not shown.
           std::string("   many/f0 (1 bytes)\n   many/f1 (1 bytes)\n"),
           // 4 entries of .claude, 4 of .kiv, the runs' tmp and 251 of many: 60 past the 200
           // listed.
           std::string("   [60 more entries not listed]\n")}) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin:\n"
                                                  << text.substr(text.find("what the sandbox") == std::string::npos ? 0 : text.find("what the sandbox"), 600);
  }
  EXPECT_LE(text.size(), kTranscriptLimit);
}

// Runs are recorded only while a sandbox lives, told once, by a sandbox that ends with a failure
// (or under --show-output), and forgotten with the scenario's last sandbox.
TEST(Transcript, RecordsWhileASandboxLivesAndTellsOnFailureOrWhenShown) {
  const TestResult failed = run_scenario([] {
    (void)CliCommand(cli_under_test_path()).arg("exit").arg("5").output_as_is();
    const Sandbox first = make_sandbox();
    {
      const Sandbox second = make_sandbox();
      (void)cli_command(second.path()).arg("exit").arg("6").output_as_is();
    }
    fail("after the second sandbox ended");
  });
  EXPECT_EQ(failed.captured.find("exit 5"), std::string::npos) << failed.captured;
  EXPECT_NE(failed.captured.find("1. `" + path_text(cli_under_test_path().filename()) +
                                 " exit 6`\n   exit code 6 after"),
            std::string::npos)
      << failed.captured;
  EXPECT_EQ(failed.captured.find("what the sandbox"), failed.captured.rfind("what the sandbox"))
      << "only the sandbox that ended with the failure tells its files: " << failed.captured;
  // A sandbox handed on tells once, as the one that holds it now.
  const TestResult moved = run_scenario([] {
    Sandbox first = make_sandbox();
    const Sandbox second = std::move(first);
    fail("after the sandbox moved");
  });
  EXPECT_EQ(moved.captured.find("what the sandbox"), moved.captured.rfind("what the sandbox"))
      << moved.captured;
  EXPECT_NE(moved.captured.find("what the sandbox"), std::string::npos) << moved.captured;
  EXPECT_EQ(moved.captured.find("what the sandbox \"\""), std::string::npos) << moved.captured;
  // A failure before any run tells the sandbox's files, and no empty list of runs.
  const TestResult before_any_run = run_scenario([] {
    const Sandbox sandbox = make_sandbox();
    fail("before any run");
  });
  EXPECT_EQ(before_any_run.captured.find("runs of the CLI under test"), std::string::npos)
      << before_any_run.captured;
  EXPECT_NE(before_any_run.captured.find("what the sandbox"), std::string::npos)
      << before_any_run.captured;

  const auto passing = [] {
    const Sandbox sandbox = make_sandbox();
    (void)cli_command(sandbox.path()).arg("exit").arg("0").output_as_is();
  };
  EXPECT_EQ(run_scenario(passing).captured, "") << "a passing scenario tells nothing";
  const std::string shown = run_scenario(passing, true, true).captured;
  EXPECT_NE(shown.find("1. `"), std::string::npos) << "--show-output: " << shown;
  EXPECT_EQ(shown.find("2. `"), std::string::npos) << "earlier scenarios' runs are gone: " << shown;

  // --nocapture: each run is told as it ends, on standard output, each line after the scenario's
  // name.
  testing::internal::CaptureStdout();
  (void)run_scenario(passing, false);
  const std::string live = testing::internal::GetCapturedStdout();
  EXPECT_NE(live.find("exit 0`\n[scenario]    exit code 0 after "), std::string::npos) << live;
  // A run told as it ended is not told again when the scenario then fails.
  testing::internal::CaptureStdout();
  (void)run_scenario([] {
    const Sandbox sandbox = make_sandbox();
    (void)cli_command(sandbox.path()).arg("exit").arg("4").output_as_is();
    fail("after the run");
  }, false);
  const std::string live_failed = testing::internal::GetCapturedStdout();
  EXPECT_NE(live_failed.find("exit 4`"), std::string::npos) << live_failed;
  EXPECT_EQ(live_failed.find("exit 4`"), live_failed.rfind("exit 4`")) << live_failed;
  EXPECT_EQ(live_failed.find("runs of the CLI under test"), std::string::npos) << live_failed;
}

// A sandbox the tool filled with more entries than the listing walks: it names the first it found
// in name order and says that it stopped walking.
// Each way a run can end, as the transcript tells it, with how long it took.
TEST(Transcript, EachRunSaysHowItEndedAndHowLongItTook) {
  const auto ended = [](std::int32_t code, std::optional<runner::AbnormalEnd> end,
                        std::optional<std::chrono::milliseconds> limit) {
    CapturedRun run;
    run.exit_code = code;
    run.abnormal_end = end;
    run.timed_out_after = limit;
    return runner::Expected<CapturedRun>(std::move(run));
  };
  using Kind = runner::ProcessErrorKind;
  struct Case {
    runner::Expected<CapturedRun> run;
    std::chrono::milliseconds took;
    std::string told;
  };
  const std::vector<Case> cases = {
      {ended(3, std::nullopt, std::nullopt), std::chrono::milliseconds(1000), "exit code 3 after 1 s"},
      {ended(0, std::nullopt, std::nullopt), std::chrono::milliseconds(7), "exit code 0 after 0.007 s"},
      {ended(1, std::nullopt, std::chrono::milliseconds(200)), std::chrono::milliseconds(250),
       "ended at its time-out of 0.2 s, after 0.25 s"},
      {ended(139, runner::AbnormalEnd{runner::AbnormalEnd::Kind::signal, 11}, std::nullopt),
       std::chrono::milliseconds(20), "ended by signal 11 (SIGSEGV) after 0.02 s"},
      {ended(1, runner::AbnormalEnd{runner::AbnormalEnd::Kind::exception_status, 0xC0000005},
             std::nullopt),
       std::chrono::milliseconds(20), "ended by status 0xC0000005 (access violation) after 0.02 s"},
      {runner::ProcessError{Kind::kStart, "/x/zell: No such file or directory"},
       std::chrono::milliseconds(2), "could not be started: /x/zell: No such file or directory after 0.002 s"},
      {runner::ProcessError{Kind::kWait, "still running after 120 s; terminated"},
       std::chrono::milliseconds(120500), "still running after 120 s; terminated after 120.5 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_ending_text(c.run, c.took), c.told);
}

// What a sandbox held, as a failure shows it: each entry with its kind, the small record files
// whole and no other file's bytes, within the bound it is given, saying where it was cut.
TEST(Transcript, AListingNamesEachEntryAndShowsOnlySmallRecordFiles) {
  const Sandbox sandbox = make_sandbox();
  const fs::path dir = sandbox.path() / "l";
  make_directories(dir / "p");
  write_file(dir / "p" / "status", "online\n");
  write_file(dir / "p" / "info.json", std::string(4097, 'i'));
  write_file(dir / "p" / "other", "not shown");
  write_file(dir / "p" / "installed_plugins.json", std::string(4096, 'j'));
  write_file(dir / "q", "");
  std::string expected =
      "   p/\n"
      "   p/info.json (4097 bytes)\n"
      "   p/installed_plugins.json (4096 bytes):\n"
      "       " + std::string(4096, 'j') + "\n"
      "   p/other (9 bytes)\n"
      "   p/status (7 bytes):\n"
      "       online\n"
      "   q (0 bytes)\n";
#ifndef _WIN32
  fs::create_symlink("p/status", dir / "r");
  expected += "   r -> p/status\n";
  // A FIFO is named with no size, and a backslash in a name is a character like any other.
  ASSERT_EQ(::mkfifo((dir / "s").c_str(), 0600), 0);
  expected += "   s\n";
  write_file(dir / "t\\u", "");
  expected += "   t\\u (0 bytes)\n";
#endif
  EXPECT_EQ(listing_text(dir, kTranscriptLimit), expected);
  EXPECT_EQ(listing_text(dir, expected.size()), expected) << "a listing that just fits is whole";
  EXPECT_EQ(listing_text(dir, 20), "   p/\n   [listing cut at 20 bytes]\n");
}

TEST(Transcript, AListingStopsWalkingAHugeSandboxAndSaysSo) {
  const Sandbox sandbox = make_sandbox();
  const fs::path many = sandbox.path() / "many";
  make_directories(many);
  for (int i = 0; i < 10050; ++i) std::ofstream(many / ("f" + std::to_string(i)));
  const std::string listing = listing_text(many, kTranscriptLimit);
  EXPECT_EQ(listing.rfind("   f", 0), 0u) << listing.substr(0, 200);
  const std::string end = "   [9800 more entries not listed]\n"
                          "   [the sandbox holds more than 10000 entries]\n";
  ASSERT_GE(listing.size(), end.size());
  EXPECT_EQ(listing.substr(listing.size() - end.size()), end);
}

#ifndef _WIN32
// A walk that fails part way (here: a deep tree, one descriptor a level, and too few
// descriptors left): the listing shows what it walked and ends by saying why it stopped.
TEST(Transcript, AListingSaysWhyItCouldNotReadFurther) {
  const Sandbox sandbox = make_sandbox();
  fs::path deep = sandbox.path();
  for (int level = 0; level < 40; ++level) deep /= "d";
  make_directories(deep);
  // Four descriptors more than the lowest free one: the walk runs out of them a few levels down.
  std::string listing;
  {
    const zell::unit_test::DescriptorsLeft few(4);
    ASSERT_TRUE(few.set);
    listing = listing_text(sandbox.path(), std::size_t{1} << 20);
  }
  EXPECT_NE(listing.find("   d/d/\n"), std::string::npos) << listing;
  EXPECT_TRUE(listing.ends_with("   [cannot read further: Too many open files]\n")) << listing;
}
#endif

TEST(StopLiveAgent, RunsLiveStopAndIgnoresEveryOutcome) {
  const Sandbox sandbox = make_sandbox();
  // The probe records its arguments under HOME and exits with 3.
  stop_live_agent(sandbox.path(), "no-such-agent");
  EXPECT_EQ(read_file(sandbox.path() / "live-args"), "live stop no-such-agent");
  // A home that does not exist: the probe cannot record anything and fails.
  stop_live_agent(sandbox.path() / "missing", "x");
  EXPECT_FALSE(fs::exists(sandbox.path() / "missing"));
}

// The checked stop holds `live stop` to what any run must do (end by exiting, in time) and not
// to its exit code; its failure says what the scenario expected of the stop.
TEST(StopLiveAgent, TheCheckedStopJudgesHowTheStopEndedNotItsExitCode) {
  const Sandbox sandbox = make_sandbox();
  // The probe exits with 3: a stop's exit code is not judged.
  EXPECT_NO_THROW(stop_live_agent_checked(sandbox.path(), "agent"));
  EXPECT_EQ(read_file(sandbox.path() / "live-args"), "live stop agent");
  // A stop that hangs is ended by its own time-out.
  write_file(sandbox.path() / "live-hangs", "");
  try {
    stop_live_agent_checked(sandbox.path(), "agent");
    ADD_FAILURE() << "a stop that hung passed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(),
              "`" + path_text(cli_under_test_path().filename()) +
                  " live stop agent` timed out after 10 s and was terminated\nthe scenario "
                  "expected: the agent stopped, or told it was not running");
  }
}

TEST(Excerpt, QuotesShortTextWholeAndLongTextByItsEnds) {
  const std::string head(kExcerptHead, 'h');
  const std::string tail(kExcerptTail, 't');
  struct Case {
    std::string name;
    std::string text;
    std::string clipped;
  };
  const std::string short_text = head + std::string(64, 'm') + tail;
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"short", "a few words\nand a line", "a few words\nand a line"},
      {"at the threshold", short_text, short_text},
      {"one byte past it", head + std::string(65, 'm') + tail,
       head + "\n[\u2026 65 bytes omitted \u2026]\n" + tail},
      {"megabytes", head + std::string(3 << 20, 'm') + tail,
       head + "\n[\u2026 3145728 bytes omitted \u2026]\n" + tail},
      // A cut never splits a sequence: "é" (2 bytes) across the head's end, "€" (3 bytes)
      // across the tail's start.
      {"sequences at the cuts",
       std::string(kExcerptHead - 1, 'h') + "\u00e9" + std::string(100, 'm') + "\u20ac" +
           std::string(kExcerptTail - 1, 't'),
       std::string(kExcerptHead - 1, 'h') + "\n[\u2026 105 bytes omitted \u2026]\n" +
           std::string(kExcerptTail - 1, 't')},
      // The first and the last 4 KiB, as the suite's limits say.
      {"its ends' sizes", std::string(4096, 'h') + std::string(1000, 'm') + std::string(4096, 't'),
       std::string(4096, 'h') + "\n[\u2026 1000 bytes omitted \u2026]\n" +
           std::string(4096, 't')},
      // Bytes that only continue sequences (a binary stream): no end holds a whole one.
      {"no sequence starts", std::string(10000, '\x80'),
       "\n[\u2026 10000 bytes omitted \u2026]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(clipped(c.text), c.clipped) << c.name;
  // A view that stops before the end of its buffer: what follows the view is never read.
  const std::string buffer = std::string(5000, 'h') + std::string(5001, '\x80');
  EXPECT_EQ(clipped(std::string_view(buffer).substr(0, 10000)),
            std::string(4096, 'h') + "\n[\u2026 5904 bytes omitted \u2026]\n");
  // A message's quote is the same with every line after the first indented.
  EXPECT_EQ(excerpt("a few words\nand a line"), "a few words\n  and a line");
  EXPECT_EQ(excerpt("a line\n\nand its end\n"), "a line\n  \n  and its end\n");
  EXPECT_EQ(excerpt(head + std::string(65, 'm') + tail),
            head + "\n  [\u2026 65 bytes omitted \u2026]\n  " + tail);
}

// The head of a text never ends inside a sequence, and never reads past the view it is given.
TEST(Excerpt, AHeadEndsBeforeASequenceItWouldCut) {
  const std::string buffer = "ab\x80\xe2\x82\xac";  // "ab", a continuation byte, then "€"
  const std::string_view text(buffer);
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view head;
  };
  const std::vector<Case> cases = {
      {text.substr(0, 2), 2, "ab"},    // as long as the limit: whole, whatever lies beyond it
      {text.substr(0, 2), 5, "ab"},
      {text, 1, "a"},
      {text.substr(3), 2, ""},         // "€" cut after its second byte
      {text.substr(4), 1, ""},         // the end of "€": no sequence starts before the cut
      {text.substr(2, 1), 0, ""},
      {text.substr(3), 3, "\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_head(c.text, c.limit), c.head) << c.text.size() << " bytes, limit " << c.limit;
  }
}

// The tool's text cannot start a line of the report's own: a line that reads like a result, the
// summary or a heading is indented, whatever ends the line before it.
TEST(Excerpt, NoQuotedLineBeginsLikeAReportLine) {
  const std::string forged =
      "first\ntest result: ok. 19 passed; 0 failed\ntest forged ... ok\r\nfailures:\n\n"
      "running 1 test\nthread 'x' panicked at a.cpp:1:1:\n";
  const std::string quoted = excerpt(forged);
  // Every line end but the last, after which the message goes on in its own words.
  for (std::size_t at = quoted.find('\n'); at + 1 < quoted.size(); at = quoted.find('\n', at + 1)) {
    EXPECT_EQ(quoted.compare(at + 1, kQuoteIndent.size(), kQuoteIndent), 0)
        << "line at " << at + 1 << " of: " << quoted;
  }
  EXPECT_TRUE(quoted.starts_with("first\n  test result: ok."));
  EXPECT_TRUE(quoted.ends_with(":1:1:\n")) << "the message's own words follow the last line end";
}

// The line that repeats a kept failure's last run: every word quoted for its shell as needed,
// every variable the suite set or removed, and the working directory.
TEST(KeptFailure, TheRerunLineQuotesEveryWordForItsShell) {
  const RerunSpec run{"/tmp/it's here",
                      {"ZELL_HANDOFF_CHILD"},
                      {{"HOME", "/tmp/a b"}, {"X", "plain"}},
                      "/bin/sh",
                      {"-c", "printf '%s|' \"$HOME\" \"$X\" \"$@\"", "sh", "it's", "$HOME", ""}};
  EXPECT_EQ(posix_rerun_line(run),
            "cd '/tmp/it'\\''s here' && env -u ZELL_HANDOFF_CHILD HOME='/tmp/a b' X=plain /bin/sh -c "
            "'printf '\\''%s|'\\'' \"$HOME\" \"$X\" \"$@\"' sh 'it'\\''s' '$HOME' ''");
  EXPECT_EQ(powershell_rerun_line(run),
            "Set-Location -LiteralPath '/tmp/it''s here'; Remove-Item -ErrorAction Ignore "
            "'Env:\\ZELL_HANDOFF_CHILD'; ${env:HOME} = '/tmp/a b'; ${env:X} = 'plain'; & '/bin/sh' '-c' "
            "'printf ''%s|'' \"$HOME\" \"$X\" \"$@\"' 'sh' 'it''s' '$HOME' ''");
  // Nothing to remove: no removal at all (PowerShell would ask for the path of an empty one).
  const RerunSpec bare{"/d", {}, {}, "/p", {"a"}};
  EXPECT_EQ(posix_rerun_line(bare), "cd /d && env /p a");
  EXPECT_EQ(powershell_rerun_line(bare), "Set-Location -LiteralPath '/d'; & '/p' 'a'");
#ifndef _WIN32
  // And sh reads it back as it was meant: each word whole, in the directory named.
  const auto dir = runner::TempDir::create("zell-rerun-line").value();
  RerunSpec here = run;
  here.directory = dir.path().string() + "/it's here";
  fs::create_directory(here.directory);
  here.args[1] = "printf '%s|' \"$PWD\" \"$HOME\" \"$X\" \"${ZELL_HANDOFF_CHILD-unset}\" \"$@\"";
  const auto shell = runner::run({"/bin/sh", {"-c", posix_rerun_line(here)},
                                  {{"ZELL_HANDOFF_CHILD", "1"}}, std::chrono::seconds(30)});
  ASSERT_TRUE(shell) << shell.error().description;
  EXPECT_EQ(shell->stdout_bytes, here.directory + "|/tmp/a b|plain|unset|it's|$HOME||") << shell->stderr_bytes;
#endif
}

// The variable asks to keep a failure's directories with any value but "0" (or none): "1" where
// they are, anything else into that directory, a relative one taken from the current directory.
TEST(KeptFailure, TheVariableSaysWhetherAndWhereToKeep) {
  struct Case {
    std::string value;
    KeepPlace place;
  };
  std::error_code error;
  const std::vector<Case> cases = {
      {"", {false, std::nullopt}},
      {"0", {false, std::nullopt}},
      {"1", {true, std::nullopt}},
      {"00", {true, fs::absolute("00", error)}},
      {"kept/here", {true, fs::absolute("kept/here", error)}},
  };
  for (const auto& c : cases) {
    const ExportedVariable exported(std::string(kKeepFailedVar), c.value);
    const KeepPlace place = keep_place();
    EXPECT_EQ(place.keep, c.place.keep) << "\"" << c.value << "\"";
    EXPECT_EQ(place.into, c.place.into) << "\"" << c.value << "\"";
  }
}

// A scenario run as the harness runs it, with the failure's directories kept into `into`: what it
// printed.
std::string kept_scenario_output(const fs::path& into, void (*body)()) {
  const ExportedVariable exported(std::string(kKeepFailedVar), path_text(into));
  const TestResult result = run_scenario(body);
  EXPECT_EQ(result.outcome, Outcome::failed);
  return result.captured;
}

// The directories kept into `into`, by name: the install directory's first.
std::vector<fs::path> kept_in(const fs::path& into) {
  std::vector<fs::path> kept;
  for (const auto& name : entries_of(into)) kept.push_back(into / name);
  return kept;
}

// The line that repeats a kept failure's last run names the kept directories wherever the run
// named the old ones: its directory, its variables, the program staged in the kept install
// directory and its arguments; a failure before any run has no such line.
TEST(KeptFailure, TheLastRunIsRepeatedWhereItsDirectoriesWereKept) {
  const runner::TempDir own = runner::TempDir::create("zell-kept-runs").value();
  const fs::path into = own.path() / "kept";
  {
    // A scenario that passes keeps nothing, whatever the variable says.
    const ExportedVariable exported(std::string(kKeepFailedVar), path_text(into));
    const TestResult passed = run_scenario([] {
      const InstallDir install = make_install_dir();
      const Sandbox sandbox = make_sandbox();
      (void)cli_command(sandbox.path()).arg("exit").arg("0").output_as_is();
    });
    EXPECT_EQ(passed.outcome, Outcome::ok);
    EXPECT_EQ(passed.captured, "");
    EXPECT_FALSE(fs::exists(into)) << "kept for a passing scenario";
  }
  const std::string before_any_run = kept_scenario_output(into, [] {
    const Sandbox sandbox = make_sandbox();
    fail("before any run");
  });
  ASSERT_EQ(kept_in(into).size(), 1u) << before_any_run;
  EXPECT_NE(before_any_run.find("kept the sandbox for a look: "), std::string::npos)
      << before_any_run;
  EXPECT_EQ(before_any_run.find("to repeat the last run"), std::string::npos) << before_any_run;
  fs::remove_all(into);

  const std::string out = kept_scenario_output(into, [] {
    const InstallDir install = make_install_dir();
    const Sandbox sandbox = make_sandbox();
    const fs::path staged = stage_cli_binary(install.path());
    (void)cli_command(sandbox.path(), staged)
        .arg("echo-args")
        .arg(path_text(sandbox.path() / "a file"))
        .output_as_is();
    fail("after the run");
  });
  const auto kept = kept_in(into);
  ASSERT_EQ(kept.size(), 2u) << out;
  const std::string line = zell::unit_test::rerun_line(out);
  ASSERT_FALSE(line.empty()) << out;
  const std::string program = path_text(kept[0] / cli_under_test_path().filename());
  const std::string arg = path_text(kept[1] / "a file");
#ifdef _WIN32
  EXPECT_TRUE(line.ends_with("& '" + program + "' 'echo-args' '" + arg + "'")) << line;
#else
  EXPECT_TRUE(line.ends_with(" " + program + " echo-args '" + arg + "'")) << line;
  EXPECT_EQ(line.rfind("cd " + path_text(kept[1]) + " && env -u ", 0), 0u) << line;
  EXPECT_NE(line.find(" HOME=" + path_text(kept[1]) + " "), std::string::npos) << line;
  // And sh runs it there: the kept copy, with the kept path.
  const auto again = runner::run({"/bin/sh", {"-c", line}, {}, std::chrono::seconds(30)});
  ASSERT_TRUE(again) << again.error().description;
  EXPECT_EQ(again->stdout_bytes, std::to_string(arg.size()) + ":" + arg + "\n") << line;
#endif
}

#ifndef _WIN32
// Where the linked manifest of the case below points, a file outside the sandbox, and what the
// scenario wrote there.
fs::path linked_manifest_target;
std::string linked_manifest_text;

// A kept sandbox's manifest is repointed only when it is a file of the sandbox's own: one the tool
// replaced by a link is never written through, whatever the link's target holds.
TEST(KeptFailure, AManifestThatIsALinkIsNeverWrittenThrough) {
  const runner::TempDir own = runner::TempDir::create("zell-kept-link").value();
  linked_manifest_target = own.path() / "elsewhere.json";
  const std::string out = kept_scenario_output(own.path() / "kept", [] {
    const Sandbox sandbox = make_sandbox();
    linked_manifest_text =
        "{\"installPath\":\"" + json_string_body(text::path_bytes(sandbox.path())) + "\"}";
    write_file(linked_manifest_target, linked_manifest_text);
    const fs::path manifest = handoff::manifest_path(sandbox.path());
    fs::remove(manifest);
    fs::create_symlink(linked_manifest_target, manifest);
    (void)cli_command(sandbox.path()).arg("exit").arg("0").output_as_is();
    fail("after the run");
  });
  ASSERT_NE(out.find("kept the sandbox for a look: "), std::string::npos) << out;
  EXPECT_EQ(read_file(linked_manifest_target), linked_manifest_text) << out;
}
#endif

// Paths of the kept directories replace the old ones wherever they stand, each occurrence once.
TEST(KeptFailure, ReplacedPutsTheKeptPathsForTheOldOnes) {
  const std::vector<std::pair<std::string, std::string>> moved{{"/t/s-1", "/t/s-kept-1"}, {"/t/i-2", "/k/i-kept-2"}};
  EXPECT_EQ(replaced("/t/s-1/.kiv and /t/s-1/tmp, /t/i-2/zell", moved),
            "/t/s-kept-1/.kiv and /t/s-kept-1/tmp, /k/i-kept-2/zell");
  EXPECT_EQ(replaced("nothing of them", moved), "nothing of them");
  EXPECT_EQ(replaced("/a/a", {{"/a", "/a/a"}}), "/a/a/a/a");
  EXPECT_EQ(replaced("/t/s-1", {{"", "/x"}}), "/t/s-1") << "an empty path replaces nothing";
}

}  // namespace
// What the forwarding witness recorded, as a scenario reads it: nothing yet, the starts it
// wrote, or a record that something else put there, which stops the scenario saying what it is.
TEST(WitnessInstall, ReadsItsStartsAndRefusesARecordItDidNotWrite) {
  const WitnessInstall installed = make_witness_install();
  const fs::path record = installed.path() / std::string(witness::kRecordFileName);
  EXPECT_TRUE(fs::is_regular_file(installed.path() / cli_under_test_path().filename()));
  installed.answer({3, "out", "err"});
  EXPECT_TRUE(installed.starts().empty());

  witness::Start start;
  start.args = {"whoami", ""};
  start.vars.assign(witness::kRecordedVars.size(), std::nullopt);
  start.stdin_state = "empty";
  std::ofstream(record, std::ios::binary) << witness::encode(start) << witness::encode(start);
  const auto starts = installed.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].args, start.args);

  installed.answer({0, "", ""});
  EXPECT_TRUE(installed.starts().empty()) << "an answer forgets the starts before it";

  const auto failure_of = [&installed]() -> std::string {
    try {
      (void)installed.starts();
    } catch (const Failure& f) {
      return f.message();
    }
    return "no failure";
  };
  std::ofstream(record, std::ios::binary) << "written by the tool\n";
  EXPECT_EQ(failure_of(),
            "the witness's record cannot be read: record line 1: expected the start of a record");
  fs::remove(record);
  fs::create_directory(record);
  EXPECT_EQ(failure_of(), "the witness's record " + text::quoted(record) +
                              " is a directory, not the record the witness writes");
  // A record that cannot be cleared for the next answer stops the scenario, saying why.
  write_file(record / "entry", "");
  try {
    installed.answer({0, "", ""});
    ADD_FAILURE() << "an answer left the old record in place";
  } catch (const Failure& f) {
    EXPECT_EQ(f.message().rfind("cannot clear the witness's record: ", 0), 0u) << f.message();
    EXPECT_GT(f.message().size(), std::string("cannot clear the witness's record: ").size());
  }
}

}  // namespace zell::fixtures
