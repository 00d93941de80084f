// The suite's containment, against the misbehaving stand-in (misbehaving_zell.cpp): one row a
// misbehaviour, each the whole suite in a temporary directory of its own, and what is left in that
// directory and what still runs afterwards. POSIX only: the rows fork, setsid, chmod and kill.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/process.h"
#include "runner/temp_dir.h"
#include "../unit/scenario_counts.h"
#include "../unit/wait_until.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
extern char** environ;  // NOLINT: read only
#endif

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

const fs::path kSuite = ZELL_SUITE_MISBEHAVING;

std::set<std::string> entries_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The processes whose environment holds `entry` (the row's token, which every process the suite
// starts inherits).
std::vector<long> carrying(const std::string& entry) {
  std::vector<long> found;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environment(1, '\0');
    std::ifstream in(process.path() / "environ", std::ios::binary);
    environment.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (environment.find(std::string(1, '\0') + entry + std::string(1, '\0')) != std::string::npos) {
      found.push_back(std::stol(name));
    }
  }
  return found;
}

// The processes carrying `entry`, once those that are dying have had a few seconds.
std::vector<long> still_carrying(const std::string& entry) {
  std::vector<long> found;
  for (int attempt = 0; attempt < 100 && !(found = carrying(entry)).empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return found;
}

// The start of the result line of a run of the whole suite in which `failed` scenarios fail and
// the rest pass, but the ignored one.
std::string result_line(int failed) {
  return "test result: FAILED. " + std::to_string(zell::unit_test::kScenarios - failed - 1) +
         " passed; " + std::to_string(failed) + " failed; 1 ignored";
}

// The result line of a run in which only the scenario that no wrapper passes fails.
const std::string kOnlyTheWrapperFails = result_line(1);

struct Row {
  std::string mode;
  bool as_ordinary_user = false;  // where root would not be stopped (mode 000)
  std::string on_stdout = {};     // a piece of the report besides its result line
  std::string result = kOnlyTheWrapperFails;  // a piece of the report's result line
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.mode; }

class Containment : public ::testing::TestWithParam<Row> {};

// The suite against the stand-in in the row's mode: it ends (101: the stand-in is a wrapper of
// the tool, see modes.cmake), with the row's verdict, leaves nothing in its temporary directory,
// and nothing it started runs on.
TEST_P(Containment, NothingIsLeftInTmpdirAndNothingRunsOn) {
  const Row& row = GetParam();
  if (row.as_ordinary_user && ::getuid() == 0 && !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "running as root without setpriv to drop to an ordinary user";
  }
  const auto own = zell::runner::TempDir::create("zell-containment").value();
  const fs::path tmp = own.path() / "tmp";
  fs::create_directory(tmp);
  fs::permissions(own.path(), fs::perms::all);
  fs::permissions(tmp, fs::perms::all);
  const std::string token = "ZELL_CONTAINMENT_TOKEN=" + own.path().filename().string();

  zell::runner::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", row.as_ordinary_user && ::getuid() == 0
                         ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\""
                         : "exec \"$@\"",
               "sh", kSuite.string(), "--format", "terse"};
  spec.env_overrides = {{"ZELL_MISBEHAVE", row.mode},
                        {"ZELL_CONTAINMENT_TOKEN", own.path().filename().string()},
                        {"TMPDIR", tmp.string()}};
  spec.env_removals = {"TMP", "TEMP", "TEMPDIR"};
  spec.timeout = std::chrono::minutes(3);
  const auto run = zell::runner::run(spec);
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 101) << run->stdout_bytes << run->stderr_bytes;
  EXPECT_NE(run->stdout_bytes.find(row.result), std::string::npos)
      << "expected " << row.result << ":\n"
      << run->stdout_bytes << run->stderr_bytes;
  EXPECT_EQ(entries_in(tmp), std::set<std::string>{}) << "left in TMPDIR";
  EXPECT_EQ(still_carrying(token), std::vector<long>{}) << "still running";
  if (!row.on_stdout.empty()) {
    EXPECT_NE(run->stdout_bytes.find(row.on_stdout), std::string::npos) << run->stdout_bytes;
  }
  EXPECT_EQ(run->stderr_bytes.find("cannot remove"), std::string::npos) << run->stderr_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Misbehaviours, Containment,
    ::testing::Values(
        // The file goes with the run's sandbox, never into the suite's TMPDIR.
        Row{"mktemp-file"},
        // Ended when its run ends, and named: every scenario whose runs leave one fails for it
        // (all but those that run no tool: runs_no_tool, scenario_counts.h).
        Row{"setsid-child", false,
            "left 1 process(es) running after it exited: \"zell\" (escaped its process group)",
            result_line(zell::unit_test::kScenarios - zell::unit_test::kInProcessScenarios - 1)},
        // Removed all the same: permissions restored, at any depth.
        Row{"mode-000-tree", true}, Row{"deep-tree"}),
    [](const ::testing::TestParamInfo<Row>& param) {
      std::string name = param.param.mode;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// The suite killed by SIGKILL while the tool hangs: nothing the tool started runs on, and the
// next run in the same TMPDIR removes what the killed one left.
TEST(Containment, AKilledSuiteLeavesNothingRunningAndTheNextRunRemovesWhatItLeft) {
  const auto own = zell::runner::TempDir::create("zell-containment").value();
  const fs::path tmp = own.path() / "tmp";
  fs::create_directory(tmp);
  const std::string token_value = own.path().filename().string();
  const std::string token = "ZELL_CONTAINMENT_TOKEN=" + token_value;
  const std::string scenario = "handoff_none_when_manifest_missing_passes_through";

  std::vector<std::string> env_text{"TMPDIR=" + tmp.string(), "ZELL_MISBEHAVE=hang", token};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (!entry.starts_with("TMPDIR=") && !entry.starts_with("ZELL_MISBEHAVE=")) {
      env_text.push_back(entry);
    }
  }
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string suite = kSuite.string(), exact = "--exact";
  std::vector<char*> argv{suite.data(), exact.data(), const_cast<char*>(scenario.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, suite.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The tool hangs with a process in its group and one that left it: three carry the token
  // besides the suite (and its guardian).
  const bool hanging = zell::unit_test::wait_until([&] { return carrying(token).size() >= 5; });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(hanging);
  EXPECT_EQ(still_carrying(token), std::vector<long>{}) << "still running after the suite died";
  EXPECT_NE(entries_in(tmp), std::set<std::string>{}) << "a killed suite cannot remove its own";

  zell::runner::ProcessSpec next;
  next.program = kSuite;
  next.args = {"--exact", scenario};
  next.env_overrides = {{"TMPDIR", tmp.string()}};
  next.env_removals = {"ZELL_MISBEHAVE"};
  next.timeout = std::chrono::minutes(2);
  const auto run = zell::runner::run(next);
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;
  EXPECT_EQ(entries_in(tmp), std::set<std::string>{}) << "left after the next run";
}

#ifdef __linux__
// Runs the suite against the stand-in in `mode` in a mount namespace of its own (`unshare`; with
// a user namespace too when not root), with `victim` in the environment; nothing it mounts
// outlives it. Its TMPDIR is `tmp`.
zell::runner::Expected<zell::runner::ProcessOutput> suite_in_namespace(const std::string& mode,
                                                                      const fs::path& tmp,
                                                                      const fs::path& victim) {
  zell::runner::ProcessSpec spec;
  spec.program = "/usr/bin/unshare";
  spec.args = {"--mount", "--propagation", "private", kSuite.string(), "--format", "terse"};
  if (::getuid() != 0) spec.args.insert(spec.args.begin(), "--map-root-user");
  spec.env_overrides = {{"ZELL_MISBEHAVE", mode},
                        {"ZELL_MOUNT_VICTIM", victim.string()},
                        {"TMPDIR", tmp.string()}};
  spec.env_removals = {"TMP", "TEMP", "TEMPDIR"};
  spec.timeout = std::chrono::minutes(3);
  return zell::runner::run(spec);
}

// A scenario that runs `whoami` (the guard's scenario runs it too, under the guard).
const std::string kWhoamiScenario = "trampoline_forwards_to_new_binary";

// A tool that bind-mounts a directory from outside into its home: the sandbox's removal leaves
// the mount point and what is mounted there, names it, and the scenario fails; every file of the
// mounted directory is still there.
TEST(Containment, AMountInTheSandboxIsNotCrossedAndFailsItsScenario) {
  const auto own = zell::runner::TempDir::create("zell-containment").value();
  const fs::path tmp = own.path() / "tmp", victim = own.path() / "victim";
  fs::create_directories(tmp);
  fs::create_directories(victim / "sub");
  std::ofstream(victim / "keep") << "x";
  std::ofstream(victim / "sub" / "keep") << "y";
  const auto run = suite_in_namespace("whoami-mounts-in-home", tmp, victim);
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 101) << run->stdout_bytes << run->stderr_bytes;
  EXPECT_TRUE(fs::exists(victim / "keep")) << "removed through the mount";
  EXPECT_TRUE(fs::exists(victim / "sub" / "keep")) << "removed through the mount";
  EXPECT_NE(run->stdout_bytes.find(result_line(3)), std::string::npos)
      << run->stdout_bytes << run->stderr_bytes;
  EXPECT_NE(run->stdout_bytes.find("---- " + kWhoamiScenario + " stdout ----"), std::string::npos)
      << run->stdout_bytes;
  EXPECT_NE(run->stdout_bytes.find("/mounted\": another file system is mounted there, and the "
                                   "removal does not cross into it"),
            std::string::npos)
      << run->stdout_bytes;
  EXPECT_NE(run->stderr_bytes.find("error: cannot remove the temporary directory "),
            std::string::npos)
      << run->stderr_bytes;
  EXPECT_EQ(still_carrying("ZELL_MOUNT_VICTIM=" + victim.string()), std::vector<long>{});
}

// A tool that leaves an immutable file in its home (root only can set the flag): the file is
// named, the sandbox reported as left and the scenario fails. The test takes the flag off after.
TEST(Containment, AFileThatCannotBeRemovedIsNamedAndFailsItsScenario) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can set the immutable flag";
  const auto own = zell::runner::TempDir::create("zell-containment").value();
  const fs::path tmp = own.path() / "tmp";
  fs::create_directories(tmp);
  zell::runner::ProcessSpec spec;
  spec.program = kSuite;
  spec.args = {"--format", "terse"};
  spec.env_overrides = {{"ZELL_MISBEHAVE", "whoami-immutable-in-home"}, {"TMPDIR", tmp.string()}};
  spec.env_removals = {"TMP", "TEMP", "TEMPDIR"};
  spec.timeout = std::chrono::minutes(3);
  const auto run = zell::runner::run(spec);
  // Whatever the verdict, the flags come off so that the test's own directory can go.
  for (const auto& entry : fs::recursive_directory_iterator(tmp)) {
    if (entry.path().filename() != "immutable") continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 101);
  EXPECT_EQ(run->stderr_bytes.find("cannot make a file immutable"), std::string::npos)
      << run->stderr_bytes;
  EXPECT_NE(run->stdout_bytes.find(result_line(3)), std::string::npos)
      << run->stdout_bytes << run->stderr_bytes;
  EXPECT_NE(run->stdout_bytes.find("---- " + kWhoamiScenario + " stdout ----"), std::string::npos)
      << run->stdout_bytes;
  EXPECT_NE(run->stdout_bytes.find("/stuck/immutable\": Operation not permitted"),
            std::string::npos)
      << run->stdout_bytes;
}
#endif

#else

TEST(Containment, NothingIsLeftInTmpdirAndNothingRunsOn) {
  GTEST_SKIP() << "the rows fork, setsid, chmod and kill; on Windows the job object ends every "
                  "process of a run and refuses breakaway";
}

#endif

}  // namespace
