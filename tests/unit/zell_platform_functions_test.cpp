// The platform functions the tool relies on: whether a process is alive, copying an executable
// whole or not at all, the renames of its files and the lock of a file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "runner/file_copy.h"
#include "zell_tool_test_home.h"

#ifndef _WIN32
#include "platform/descriptor.h"
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

using namespace zell::tool_test;

namespace {

TEST(ProcessLiveness, ImpossibleAndEndedPidsAreNeverAlive) {
  EXPECT_TRUE(zell::platform::is_process_alive(zell::platform::current_process_id()));
  // On POSIX these would address a process group or every process if they reached kill().
  for (std::uint64_t pid : {std::uint64_t{0}, std::uint64_t{2147483648u}, kNoSuchPid,
                            std::uint64_t{1} << 40}) {
    EXPECT_FALSE(zell::platform::is_process_alive(pid)) << pid;
  }
#ifndef _WIN32
  // A process that has ended and been reaped is gone (its pid is not reused this soon).
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  EXPECT_FALSE(zell::platform::is_process_alive(static_cast<std::uint64_t>(ended)));
#endif
}

#ifndef _WIN32
// With standard input closed, the next descriptor opened is 0: an owner of it holds and closes
// it like any other.
TEST(Descriptor, OwnsDescriptorZeroWhenStandardInputWasClosedAndClosesNothingOnceMovedFrom) {
  const int saved = ::dup(0);  // -1 when standard input is closed already
  ::close(0);
  {
    zell::platform::Descriptor held(::open("/dev/null", O_RDONLY));
    EXPECT_EQ(held.get(), 0);
    EXPECT_TRUE(held);
  }
  const bool still_open = ::fcntl(0, F_GETFD) != -1;
  EXPECT_FALSE(still_open) << "descriptor 0 was left open by its owner";
  // An owner moved from closes nothing, descriptor 0 least of all.
  if (saved < 0 || ::dup2(saved, 0) < 0) ::open("/dev/null", O_RDONLY);
  if (saved >= 0) ::close(saved);
  {
    zell::platform::Descriptor first(::open("/dev/null", O_RDONLY));
    zell::platform::Descriptor second(std::move(first));
    zell::platform::Descriptor third;
    third = std::move(second);
  }
  EXPECT_NE(::fcntl(0, F_GETFD), -1) << "an owner moved from closed descriptor 0";
  // An owner given another descriptor closes the one it held.
  zell::platform::Descriptor owner(::open("/dev/null", O_RDONLY));
  const int before = owner.get();
  owner = zell::platform::Descriptor(::open("/dev/null", O_RDONLY));
  EXPECT_NE(owner.get(), before);
  EXPECT_EQ(::fcntl(before, F_GETFD), -1) << "the descriptor it held before is still open";
}

// While a StopSignals lives, each stop signal is only noted; one ignored by whoever started the
// process stays ignored; afterwards each has the handler it had before.
volatile std::sig_atomic_t handled_by_the_test = 0;
void test_handler(int signal) { handled_by_the_test = signal; }

TEST(StopSignals, NotesEachStopSignalWhileAliveAndPutsBackTheHandlerItFound) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    for (const bool ignored : {false, true}) {
      SCOPED_TRACE(std::to_string(signal) + (ignored ? ", ignored" : ""));
      struct sigaction found {};
      found.sa_handler = ignored ? SIG_IGN : &test_handler;
      sigemptyset(&found.sa_mask);
      struct sigaction saved {};
      ASSERT_EQ(::sigaction(signal, &found, &saved), 0);
      handled_by_the_test = 0;
      {
        const zell::platform::StopSignals stop;
        std::raise(signal);
        EXPECT_EQ(zell::platform::StopSignals::caught(), ignored ? 0 : signal);
      }
      EXPECT_EQ(handled_by_the_test, 0) << "the handler found ran while the signals were noted";
      struct sigaction after {};
      ::sigaction(signal, &saved, &after);
      EXPECT_EQ(after.sa_handler, found.sa_handler) << "not put back";
    }
  }
}

// A stop signal noted while a child runs (the relay's wait; the handlers do not restart a call)
// does not cut the wait short: the answer is still the child's own exit code.
TEST(SpawnAndWait, AStopSignalNotedMeanwhileStillWaitsForTheChildsExit) {
  const zell::platform::StopSignals stop;
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  // Signals every 50 ms while the child sleeps, so some arrive while the wait is under way.
  std::thread signaller([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!done) ::pthread_kill(waiter, SIGHUP);
    }
  });
  const auto child = zell::platform::spawn_and_wait("/bin/sh", {"-c", "sleep 1; exit 7"},
                                                    zell::platform::current_environment());
  done = true;
  signaller.join();
  EXPECT_EQ(zell::platform::StopSignals::caught(), SIGHUP) << "no signal came during the wait";
  ASSERT_TRUE(child.exit_code) << child.error;
  EXPECT_EQ(*child.exit_code, 7);
}

// A program still open for writing (a copy being installed) is tried again for a moment (about
// a second): one whose writer lets go meanwhile starts; one that stays busy is not started, and
// the answer says why instead of waiting on.
TEST(SpawnAndWait, AProgramBusyForAMomentStartsAndOneThatStaysBusyIsReported) {
  for (const bool lets_go : {true, false}) {
    SCOPED_TRACE(lets_go ? "the writer lets go after 100 ms" : "the writer keeps it");
    TempDir tmp = TempDir::create("zell-spawn-test").value();
    const auto program = tmp.path() / "being-written";
    write(program, "#!/bin/sh\nexit 3\n");
    fs::permissions(program, fs::perms::owner_all);
    const int writer = ::open(program.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::thread closer([&] {
      if (!lets_go) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(writer);
    });
    const auto child = zell::platform::spawn_and_wait(program, {}, {});
    closer.join();
    if (!lets_go) ::close(writer);
    if (lets_go) {
      ASSERT_TRUE(child.exit_code) << child.error;
      EXPECT_EQ(*child.exit_code, 3);
    } else {
      EXPECT_FALSE(child.exit_code) << "a busy program started, exit code " << *child.exit_code;
      EXPECT_EQ(child.error, std::make_error_code(std::errc::text_file_busy).message());
    }
  }
}
#endif

// What copy_executable answers, as the system's error: empty when it copied.
std::error_code copy_error(const fs::path& from, const fs::path& to) {
  const auto copied = zell::runner::copy_executable(from, to);
  return copied ? std::error_code() : copied.error();
}

TEST(CopyExecutable, ReplacesTheTargetWholeAndRefusesToCopyAFileOntoItself) {
  TempDir tmp = TempDir::create("zell-copy-test").value();
  const auto source = tmp.path() / "source";
  const std::string bytes(200'000, 'e');
  write(source, bytes);
  const auto target = tmp.path() / "target";
  write(target, "old target");

  EXPECT_FALSE(copy_error(source, target));
  EXPECT_EQ(read_file(target), bytes);

  // Onto itself: refused, the source whole.
  const auto onto_itself = copy_error(source, source);
  EXPECT_EQ(onto_itself, std::errc::invalid_argument) << onto_itself.message();
  EXPECT_EQ(read_file(source), bytes);
  const auto odd_name = copy_error(source, tmp.path() / "." / "source");
  EXPECT_EQ(odd_name, std::errc::invalid_argument) << odd_name.message();
  EXPECT_EQ(read_file(source), bytes);
#ifndef _WIN32
  fs::create_hard_link(source, tmp.path() / "hard");
  EXPECT_EQ(copy_error(source, tmp.path() / "hard"),
            std::errc::invalid_argument);
  EXPECT_EQ(read_file(source), bytes);
#endif

  // Failures leave the target as it was and nothing beside it.
  write(target, "old target");
  const auto before = snapshot(tmp.path());
  EXPECT_TRUE(copy_error(tmp.path() / "missing", target));
  EXPECT_TRUE(copy_error(tmp.path(), target)) << "a directory is no file";
#ifndef _WIN32
  EXPECT_EQ(copy_error("/dev/null", target), std::errc::invalid_argument)
      << "a device is no file";
#endif
  EXPECT_TRUE(copy_error(source, tmp.path() / "no-dir" / "target"));
  EXPECT_EQ(snapshot(tmp.path()), before);
}

#ifndef _WIN32
// Run in a child process: copies under a file size limit and exits 0 when the copy failed with
// "file too large".
[[noreturn]] void copy_with_file_size_limit(const fs::path& from, const fs::path& to,
                                            rlim_t limit) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto error = copy_error(from, to);
  std::_Exit(error == std::errc::file_too_large ? 0 : 1);
}

TEST(CopyExecutable, KeepsTheModeAndAWriteFailureMidwayLeavesNoPartialTarget) {
  TempDir tmp = TempDir::create("zell-copy-test").value();
  const auto source = tmp.path() / "source";
  write(source, std::string(300'000, 'e'));
  fs::permissions(source, fs::perms(0750));
  const auto target = tmp.path() / "target";
  ASSERT_FALSE(copy_error(source, target));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750));

  // A file size limit below the source's size makes a write fail partway through the copy.
  write(target, "old target");
  const auto before = snapshot(tmp.path());
  EXPECT_EXIT(copy_with_file_size_limit(source, target, 100'000), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EQ(snapshot(tmp.path()), before) << "the old target stays, no partial copy beside it";
}
#endif


// The renames a perch's files go through: one that never replaces (the claim of a message) and
// one that does (a file written whole); each answers done or the system's error, having changed
// nothing then.
TEST(FileSystem, RenamesAnswerDoneOrTheSystemsErrorHavingChangedNothing) {
  TempDir tmp = TempDir::create("zell-rename-test").value();
  const auto from = tmp.path() / "from";
  const auto to = tmp.path() / "to";
  const auto missing = tmp.path() / "missing";
  const auto free_name = tmp.path() / "free";

  // A rename that never replaces, and on POSIX its way where the file system cannot do that in
  // one call.
  using NoReplace = zell::base::Expected<void, std::error_code> (*)(const fs::path&, const fs::path&);
  std::vector<std::pair<const char*, NoReplace>> no_replace = {
      {"rename_no_replace", &zell::platform::rename_no_replace}};
#ifndef _WIN32
  no_replace.emplace_back("rename_no_replace_by_link", &zell::platform::rename_no_replace_by_link);
#endif
  for (const auto& [name, rename] : no_replace) {
    SCOPED_TRACE(name);
    fs::remove(free_name);
    write(from, "new");
    write(to, "old");
    const auto refused = rename(from, to);
    ASSERT_FALSE(refused) << "renamed over a file";
    EXPECT_EQ(refused.error(), std::errc::file_exists) << refused.error().message();
    EXPECT_EQ(read_file(from), "new");
    EXPECT_EQ(read_file(to), "old");
    EXPECT_TRUE(rename(from, free_name));
    EXPECT_EQ(read_file(free_name), "new");
    EXPECT_FALSE(present(from));
    const auto gone = rename(missing, tmp.path() / "other");
    ASSERT_FALSE(gone) << "renamed a file that is not there";
    EXPECT_TRUE(gone.error()) << "no reason given";
    EXPECT_FALSE(present(tmp.path() / "other"));
  }

  EXPECT_TRUE(zell::platform::rename_retrying(free_name, to)) << "the file at `to` is replaced";
  EXPECT_EQ(read_file(to), "new");
  EXPECT_FALSE(present(free_name));
  const auto not_there = zell::platform::rename_retrying(missing, to);
  ASSERT_FALSE(not_there) << "renamed a file that is not there";
  EXPECT_TRUE(not_there.error()) << "no reason given";
  EXPECT_EQ(read_file(to), "new");
}

TEST(FileSystem, OpenForWritingAnswersAnOpenStreamOrWhyNot) {
  TempDir tmp = TempDir::create("zell-open-test").value();
  const auto path = tmp.path() / "file";
  write(path, "longer old contents");
  const auto opened = zell::platform::open_for_writing(path);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_NE(*opened, nullptr);
  EXPECT_GE(std::fputs("new", *opened), 0);
  EXPECT_EQ(std::fclose(*opened), 0);
  EXPECT_EQ(read_file(path), "new") << "emptied, then written";

  const auto no_dir = zell::platform::open_for_writing(tmp.path() / "no-dir" / "file");
  ASSERT_FALSE(no_dir) << "opened a file in a directory that is not there";
  EXPECT_EQ(no_dir.error(), std::errc::no_such_file_or_directory) << no_dir.error().message();
  const auto a_directory = zell::platform::open_for_writing(tmp.path());
  ASSERT_FALSE(a_directory) << "opened a directory for writing";
  EXPECT_TRUE(a_directory.error()) << "no reason given";
}

// Of two locks of one file only one is taken; the other is told busy, with no error, and one that
// cannot be taken at all says why.
TEST(FileLockTest, BusyWhileHeldAndTheSystemsErrorWhenTheFileCannotBeOpened) {
  TempDir tmp = TempDir::create("zell-file-lock-test").value();
  const auto file = tmp.path() / "lock";
  std::optional<zell::platform::FileLock> held;
  {
    auto taken = zell::platform::FileLock::take(file);
    ASSERT_TRUE(taken) << taken.error().error.message();
    held.emplace(std::move(taken).value());
  }
  EXPECT_TRUE(held->in_place());
  const auto second = zell::platform::FileLock::take(file);
  ASSERT_FALSE(second) << "taken while held";
  EXPECT_TRUE(second.error().busy);
  EXPECT_FALSE(second.error().error) << second.error().error.message();
  held.reset();
  EXPECT_TRUE(zell::platform::FileLock::take(file)) << "still held once released";

  const auto unopenable = zell::platform::FileLock::take(tmp.path() / "no-dir" / "lock");
  ASSERT_FALSE(unopenable);
  EXPECT_FALSE(unopenable.error().busy) << "a file that cannot be opened is no busy lock";
  EXPECT_TRUE(unopenable.error().error) << "no reason given";
}

}  // namespace
