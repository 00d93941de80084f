#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_dir.h"
#include "support/text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#endif

namespace zell::platform {
namespace {

const std::filesystem::path kProbe = ZELL_PROCESS_PROBE_PATH;

ProcessOutput run_probe(std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {},
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  const auto result = run(ProcessSpec{kProbe, std::move(args), std::move(env), timeout});
  if (!result) {
    ADD_FAILURE() << "probe did not run: " << result.error().description;
    return {};
  }
  return *result;
}

// Parses the probe's "len:bytes\n" lines back into arguments.
std::vector<std::string> parse_echoed(const std::string& text) {
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto colon = text.find(':', at);
    if (colon == std::string::npos) break;
    const std::size_t length = std::stoul(text.substr(at, colon - at));
    args.push_back(text.substr(colon + 1, length));
    at = colon + 1 + length + 1;
  }
  return args;
}

long grandchild_pid(const std::string& out) {
  const auto at = out.find("grandchild=");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 11));
}

// Asks the probe whether `pid` still runs, giving an exiting process a moment to finish dying.
bool still_running(long pid) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (run_probe({"running", std::to_string(pid)}).exit_code != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ProcessRun, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "plain",     "with space",       "",          R"(a"quote)",   R"("quoted")",
      R"(back\slash)", R"(trailing\)", R"(trailing\\)", R"(\"mixed\\" end\)", "tab\tand\nnewline",
      "  ",        "-dash", "ünïcode"};
  std::vector<std::string> with_mode{"echo-args"};
  with_mode.insert(with_mode.end(), args.begin(), args.end());
  const auto out = run_probe(with_mode);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(parse_echoed(out.stdout_bytes), args);
}

TEST(ProcessRun, ReportsExitCodes) {
  for (const int code : {0, 1, 2, 42, 255}) {
    EXPECT_EQ(run_probe({"exit", std::to_string(code)}).exit_code, code) << "exit " << code;
  }
}

#ifndef _WIN32
TEST(ProcessRun, ChildKilledBySignalReports128PlusSignal) {
  for (const int sig : {SIGTERM, SIGKILL, SIGSEGV}) {
    const auto out = run_probe({"raise", std::to_string(sig)});
    EXPECT_EQ(out.exit_code, 128 + sig) << "signal " << sig;
    EXPECT_FALSE(out.timed_out);
  }
}
#endif

TEST(ProcessRun, DrainsBothStreamsBeyondPipeCapacity) {
  constexpr std::size_t kBytes = 4 * 1024 * 1024;
  const auto out = run_probe({"flood", std::to_string(kBytes)});
  EXPECT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.stdout_bytes.size(), kBytes);
  ASSERT_EQ(out.stderr_bytes.size(), kBytes);
  EXPECT_EQ(std::count(out.stdout_bytes.begin(), out.stdout_bytes.end(), 'o'),
            static_cast<std::ptrdiff_t>(kBytes));
  EXPECT_EQ(std::count(out.stderr_bytes.begin(), out.stderr_bytes.end(), 'e'),
            static_cast<std::ptrdiff_t>(kBytes));
}

TEST(ProcessRun, ChildReadingStandardInputSeesItsEnd) {
  const auto out = run_probe({"read-stdin"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_bytes, "stdin-bytes=0");
}

TEST(ProcessRun, TimeOutEndsChildAndItsDescendantsWithExitCodeOne) {
  const auto out =
      run_probe({"hang-with-grandchild", kProbe.string()}, {}, std::chrono::milliseconds(1500));
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_code, 1);
  const long pid = grandchild_pid(out.stdout_bytes);
  ASSERT_GT(pid, 0) << "probe output: " << out.stdout_bytes;
  EXPECT_FALSE(still_running(pid)) << "grandchild " << pid << " survived the time-out";
}

TEST(ProcessRun, ChildThatEndsInTimeIsNotMarkedTimedOut) {
  const auto out = run_probe({"exit", "3"}, {}, std::chrono::milliseconds(60000));
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.exit_code, 3);
}

TEST(ProcessRun, ReturnsWhenADescendantStillHoldsThePipes) {
  // The grandchild writes after five seconds; the run must have returned long before.
  const auto out = run_probe({"leave-grandchild", kProbe.string(), "5000"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_bytes, "parent-done\n");
}

TEST(ProcessRun, OverridesApplyOnTopOfInheritedEnvironment) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"ZELL_PROBE_A", "one"}}, "ZELL_PROBE_A", "count=1 value=one"},
      {{{"ZELL_PROBE_A", "one"}, {"ZELL_PROBE_A", "two"}}, "ZELL_PROBE_A", "count=1 value=two"},
      {{{"ZELL_PROBE_A", ""}}, "ZELL_PROBE_A", "count=1 value="},
      {{{"ZELL_PROBE_A", "a=b c"}}, "ZELL_PROBE_A", "count=1 value=a=b c"},
      // PATH is inherited; the override replaces it rather than adding a second entry.
      {{{"PATH", "/nowhere"}}, "PATH", "count=1 value=/nowhere"},
      {{{"ZELL_PROBE_A", "one"}}, "ZELL_PROBE_UNSET", "count=0 unset"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_probe({"env", c.name}, c.env).stdout_bytes, c.expected) << c.expected;
  }
}

TEST(ProcessRun, RemovalsDropInheritedVariablesBeforeOverridesApply) {
  struct Case {
    std::vector<std::string> removals;
    std::vector<std::pair<std::string, std::string>> env;
    std::string name;
    std::string expected;
  };
  // PATH is inherited by every test run.
  const std::vector<Case> cases = {
      {{"PATH"}, {}, "PATH", "count=0 unset"},
      {{"PATH"}, {{"PATH", "/nowhere"}}, "PATH", "count=1 value=/nowhere"},
      {{"ZELL_PROBE_UNSET"}, {}, "PATH", "count=1 value="},  // prefix: PATH still there
  };
  for (const auto& c : cases) {
    ProcessSpec spec{kProbe, {"env", c.name}, c.env, std::nullopt};
    spec.env_removals = c.removals;
    const auto result = run(spec);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(result->stdout_bytes.substr(0, c.expected.size()), c.expected)
        << "removals " << c.removals.front() << ", reading " << c.name;
  }
}

TEST(ProcessRun, InheritedVariableNotNamedByOverridesReachesChild) {
  // The first probe gets the guard as an override; the probe it starts names other variables
  // only, so what it sees was inherited.
  const auto out = run_probe({"relay-env", kProbe.string(), "KIV_TRAMPOLINE_GUARD"},
                             {{"KIV_TRAMPOLINE_GUARD", "1"}});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "count=1 value=1");
}

TEST(ProcessRun, InvalidUtf8DecodesWithReplacementAndStaysSearchable) {
  const auto out = run_probe({"bytes"});
  const std::string text = test::lossy_text(out.stdout_bytes);
  EXPECT_EQ(text, "before \uFFFD\uFFFD marker \uFFFD after \uFFFD end");
  EXPECT_NE(text.find("marker"), std::string::npos);
  EXPECT_NE(test::lossy_text(out.stderr_bytes).find("\uFFFD marker"), std::string::npos);
}

TEST(ProcessRun, ProgramThatCannotStartIsAnErrorValue) {
  const TempDir dir = TempDir::create("zell-process-test");
  for (const auto& program : {dir.path() / "missing", dir.path()}) {
    const auto result = run(ProcessSpec{program, {}, {}, std::nullopt});
    ASSERT_FALSE(result) << program;
    EXPECT_EQ(result.error().kind, ProcessErrorKind::kStart);
    EXPECT_FALSE(result.error().description.empty());
  }
}

#ifndef _WIN32
TEST(ProcessRun, ChildInheritsNoPipeOfAConcurrentRun) {
  // Descriptors the test process itself hands to every child.
  std::set<std::string> inheritable;
  for (int fd = 3; fd < 1024; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) inheritable.insert(std::to_string(fd));
  }
  std::vector<std::thread> threads;
  std::vector<std::string> listings(4);
  for (auto& listing : listings) {
    threads.emplace_back([&listing] {
      for (int i = 0; i < 5; ++i) listing += run_probe({"open-fds"}).stdout_bytes;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& listing : listings) {
    std::istringstream fds(listing);
    for (std::string fd; fds >> fd;) EXPECT_TRUE(inheritable.contains(fd)) << "leaked fd " << fd;
  }
}
#endif

TEST(TempDir, IsUniqueAndRemovedWithItsContents) {
  std::filesystem::path first_path;
  {
    const TempDir first = TempDir::create("zell-process-test");
    const TempDir second = TempDir::create("zell-process-test");
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    // Windows names the temporary directory with a trailing separator; its parent_path drops it.
    EXPECT_EQ(first.path().parent_path(),
              (std::filesystem::temp_directory_path() / "").parent_path());
    std::filesystem::create_directories(first.path() / "a" / "b");
    std::ofstream(first.path() / "a" / "b" / "file") << "data";
  }
  EXPECT_FALSE(std::filesystem::exists(first_path));
}

}  // namespace
}  // namespace zell::platform
