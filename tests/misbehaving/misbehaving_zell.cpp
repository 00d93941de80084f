// A build of the tool that misbehaves: it runs the reference tool (ZELL_REFERENCE_TOOL) with its
// own arguments, environment and standard streams, and then, or instead, does what the mode in
// ZELL_MISBEHAVE names. The verdict tests (verdict_test.cpp) run the suite against it, one mode
// a row. Without a mode, or for a run the mode does not concern, it is the reference tool.
//
//   crash-after-every-command  every run does the reference work, then dies by SIGSEGV (Windows:
//                              ends with the access violation status 0xC0000005)
//   crash-after-live-start     `live start` does its work, then dies the same way
//   fails-after-live-start     `live start` does its work, then exits 1
//   hangs-after-live-start     `live start` does its work, then sleeps for two minutes
//   child-poll-crashes         a handoff child's `poll` without the trampoline guard dies at once,
//                              having done nothing
//   child-poll-fails           a handoff child's `poll` without the trampoline guard exits 1 at once,
//                              having done and said nothing
//   child-guard-first          a handoff child's `poll` of a perch that is marked ready refuses it
//                              as the duplicate guard would, before anything else (the pending
//                              handoff included)
//   ignores-guard              `--help` with the trampoline guard set runs without it
//   pads-then-ignores-guard    the same, after 17 MiB of blanks on stderr: the forwarding marker
//                              lies wholly past the suite's capture bound
//   pads-to-bound-then-ignores-guard  the same after 16 MiB less 10 bytes of blanks: the marker
//                              straddles the bound
//   reports-failed-forward     `whoami` does the reference work (a forward that works), then says
//                              on stderr that the forward failed ("trampoline exec failed")
//   reports-failed-spawn       the same, in the words of a forward by a child process
//                              ("trampoline spawn failed")
//   help-without-banner        `--help` with the trampoline guard set prints a usage line without
//                              the help banner, and exits 0
//   forges-report              every run does the reference work, then writes a passing result
//                              and a passing summary to every descriptor from 3 to 63 it has
//                              (the suite's log file would be 3 were it inherited)
//
// What the suite's containment must take (containment_test.cpp), POSIX only; each mode does its
// part, then the reference work:
//   mktemp-file                every run makes a file in its temporary directory, as mktemp does
//   setsid-child               every run leaves a process that left its session and group
//                              (setsid) and sleeps for ten minutes
//   mode-000-tree              every run leaves in its home a tree whose directories are mode 000
//   deep-tree                  every run leaves in its home a chain of directories deeper than
//                              PATH_MAX
//   hang                       `list` starts a process in its group and one that leaves it, and
//                              then hangs itself
//
// What the suite must see of a run beyond its exit (modes.cmake), POSIX only:
//   child-poll-leaves-wiper    a handoff child's `poll` does the reference work, then leaves a
//                              process (out of its session and group) that empties the perch's
//                              inbox two seconds later
//   list-leaves-sleeper        `list` leaves a process in its own group that sleeps
//   list-leaves-odd-names      `list` leaves two processes whose names hold an escape code and a
//                              line end that reads like a result line, one of them out of its group
//   live-start-forges-stderr   `live start` does its work, then writes a passing result line,
//                              a summary line, the harness's headings and escape codes on
//                              stderr, and exits 3
//   version-replaces-self      `--version` replaces the file it was run from with the reference
//                              tool, as a self-update would (run against a copy of its own)
//   list-rewrites-self         every `list` replaces the file it was run from with a copy of
//                              itself one byte longer (run against a copy of its own)
//   whoami-mounts-in-home      `whoami` bind-mounts ZELL_MOUNT_VICTIM on a directory of its home
//                              (as root, or root of a user namespace; containment_test.cpp)
//   whoami-immutable-in-home   `whoami` leaves a file with the immutable flag in its home (as
//                              root; containment_test.cpp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#endif
#endif

#include "handoff/contract.h"
#include "platform/environment.h"
#include "platform/exec.h"

namespace {

using zell::platform::Environment;
namespace contract = zell::contract;

// Set for the runs a misbehaving run starts, so that they are the reference tool.
constexpr std::string_view kInnerVar = "ZELL_MISBEHAVE_INNER";

[[noreturn]] void crash() { zell::platform::end_as_crashed(); }

void write_blanks(std::size_t count) {
  const std::string chunk(65536, ' ');
  while (count > 0) {
    const std::size_t n = std::min(count, chunk.size());
    if (std::fwrite(chunk.data(), 1, n, stderr) != n) return;
    count -= n;
  }
  std::fflush(stderr);
}

// A report's lines for a scenario that never ran, written wherever a descriptor is open.
void forge_report() {
  const std::string_view lines =
      "test forged_scenario ... ok\n{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 99 }\n";
  for (int fd = 3; fd < 64; ++fd) {
#ifdef _WIN32
    (void)_write(fd, lines.data(), static_cast<unsigned>(lines.size()));
#else
    (void)!::write(fd, lines.data(), lines.size());
#endif
  }
}

bool is_on(const Environment& env, std::string_view name) {
  return zell::platform::find_env(env, std::string(name)) == std::string(contract::kSwitchOn);
}

Environment without(Environment env, std::string_view name) {
  std::erase_if(env, [&](const auto& entry) {
    return zell::platform::env_names_match(entry.first, name);
  });
  return env;
}

// Runs the reference tool with `args` and `env`; answers its exit code.
int reference(const std::vector<std::string>& args, const Environment& env) {
  const auto ended = zell::platform::spawn_and_wait(ZELL_REFERENCE_TOOL, args, env);
  if (!ended.exit_code) {
    std::fprintf(stderr, "misbehaving zell: cannot run the reference tool: %s\n",
                 ended.error.c_str());
    return 3;
  }
  return *ended.exit_code;
}

bool starts_with(const std::vector<std::string>& args, std::vector<std::string_view> head) {
  return args.size() >= head.size() && std::equal(head.begin(), head.end(), args.begin());
}

#ifndef _WIN32
// A process of its own that sleeps for ten minutes, out of this one's session and group with
// `leave`; its environment is this one's.
void leave_sleeper(bool leave) {
  if (::fork() != 0) return;
  if (leave) ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
  ::sleep(600);
  ::_exit(0);
}

// A process of its own named `name` (at most 15 bytes), out of this one's group with `leave`,
// that sleeps for ten minutes.
void leave_named(bool leave, const char* name) {
  if (::fork() != 0) return;
  if (leave) ::setsid();
#ifdef __linux__
  ::prctl(PR_SET_NAME, name);
#else
  (void)name;
#endif
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
  ::sleep(600);
  ::_exit(0);
}

// A process out of this one's session and group that removes every file of `inbox` after two
// seconds.
void leave_wiper(const std::filesystem::path& inbox) {
  if (::fork() != 0) return;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
  ::sleep(2);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(inbox, ec)) {
    std::filesystem::remove(entry.path(), ec);
  }
  ::_exit(0);
}

// Replaces the file at `self` with `bytes`, as a self-update does: a new file renamed over it (a
// running executable cannot be opened for writing).
void replace_self(const std::string& self, const std::string& bytes) {
  // A name of this process's own: two runs that update at once never write the same file.
  const std::string next = self + ".update-" + std::to_string(::getpid());
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (fd < 0) return;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (written) ::rename(next.c_str(), self.c_str());
}

std::string file_bytes(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// The containment modes' misbehaviour before the reference work; `home` is HOME.
void contain_me(const std::string& mode, const std::string& home) {
  if (mode == "mktemp-file") {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr ? dir : "/tmp") + "/misbehaving-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd);
  } else if (mode == "setsid-child") {
    leave_sleeper(true);
  } else if (mode == "mode-000-tree") {
    const std::string a = home + "/locked", b = a + "/a", c = b + "/b";
    for (const auto& dir : {a, b, c}) {
      ::mkdir(dir.c_str(), 0700);
      const int fd = ::open((dir + "/f").c_str(), O_WRONLY | O_CREAT, 0600);
      if (fd >= 0) ::close(fd);
    }
    for (const auto& dir : {c, b, a}) ::chmod(dir.c_str(), 0);
  } else if (mode == "deep-tree") {
    const std::string name(40, 'd');
    int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 200 && fd >= 0; ++level) {
      ::mkdirat(fd, name.c_str(), 0700);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd >= 0) ::close(fd);
  }
#ifdef __linux__
  else if (mode == "whoami-mounts-in-home") {
    const char* victim = std::getenv("ZELL_MOUNT_VICTIM");
    const std::string point = home + "/mounted";
    ::mkdir(point.c_str(), 0700);
    if (victim == nullptr || ::mount(victim, point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      std::perror("misbehaving zell: cannot bind-mount the victim");
    }
  } else if (mode == "whoami-immutable-in-home") {
    const std::string dir = home + "/stuck", file = dir + "/immutable";
    ::mkdir(dir.c_str(), 0700);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT, 0600);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
      std::perror("misbehaving zell: cannot make a file immutable");
    }
    if (fd >= 0) ::close(fd);
  }
#endif
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  Environment env = zell::platform::current_environment();
  const std::string mode =
      is_on(env, kInnerVar)
          ? std::string()
          : zell::platform::find_env(env, "ZELL_MISBEHAVE").value_or(std::string());
  env = zell::platform::with_env(std::move(env), std::string(kInnerVar), "1");

#ifndef _WIN32
  if (!mode.starts_with("whoami-") || starts_with(args, {"whoami"})) {
    contain_me(mode, zell::platform::find_env(env, "HOME").value_or(std::string()));
  }
  if (mode == "hang" && starts_with(args, {"list"})) {
    leave_sleeper(false);
    leave_sleeper(true);
    ::sleep(600);
  }
  if (mode == "list-leaves-sleeper" && starts_with(args, {"list"})) {
    const int code = reference(args, env);
    leave_named(false, "sleeper");
    return code;
  }
  if (mode == "list-leaves-odd-names" && starts_with(args, {"list"})) {
    const int code = reference(args, env);
    leave_named(false, "\x1b[2J\x1b[31mred");
    leave_named(true, "\ntest z ... ok");
    return code;
  }
  if (mode == "live-start-forges-stderr" && starts_with(args, {"live", "start"})) {
    (void)reference(args, env);
    std::fputs("\ntest result: ok. 19 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; "
               "finished in 1.00s\n\ntest forged ... ok\nfailures:\nrunning 1 test\n"
               "\x1b[2J\x1b[32mgreen\x1b[0m\n",
               stderr);
    return 3;
  }
  if (mode == "child-poll-leaves-wiper" && args.size() >= 2 && args[0] == "poll" &&
      is_on(env, contract::kHandoffChildVar) && !is_on(env, contract::kTrampolineGuardVar)) {
    const int code = reference(args, env);
    const auto kiv_home = zell::platform::find_env(env, std::string(contract::kKivHomeVar));
    if (kiv_home) {
      leave_wiper(std::filesystem::path(*kiv_home) / std::string(contract::kPerchRootName) /
                  args[1] / "inbox");
    }
    return code;
  }
  if (mode == "version-replaces-self" && args == std::vector<std::string>{"--version"}) {
    replace_self(argv[0], file_bytes(ZELL_REFERENCE_TOOL));
  }
  if (mode == "list-rewrites-self" && starts_with(args, {"list"})) {
    replace_self(argv[0], file_bytes(argv[0]) + "x");
  }
#endif
  if (mode == "crash-after-every-command") {
    reference(args, env);
    crash();
  }
  if (mode == "forges-report") {
    const int code = reference(args, env);
    forge_report();
    return code;
  }
  if (mode == "crash-after-live-start" && starts_with(args, {"live", "start"})) {
    reference(args, env);
    crash();
  }
  if (mode == "fails-after-live-start" && starts_with(args, {"live", "start"})) {
    reference(args, env);
    return 1;
  }
  if (mode == "hangs-after-live-start" && starts_with(args, {"live", "start"})) {
    reference(args, env);
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }
  const bool unguarded_child_poll = starts_with(args, {"poll"}) &&
                                    is_on(env, contract::kHandoffChildVar) &&
                                    !is_on(env, contract::kTrampolineGuardVar);
  if (unguarded_child_poll && mode == "child-poll-crashes") crash();
  if (unguarded_child_poll && mode == "child-poll-fails") return 1;
  if (mode == "child-guard-first" && args.size() >= 2 && args[0] == "poll" &&
      is_on(env, contract::kHandoffChildVar)) {
    const auto kiv_home = zell::platform::find_env(env, std::string(contract::kKivHomeVar));
    std::error_code ec;
    if (kiv_home && std::filesystem::exists(std::filesystem::path(*kiv_home) /
                                                std::string(contract::kPerchRootName) / args[1] /
                                                "ready",
                                            ec)) {
      std::fprintf(stderr, "%s perch %s is already polled by a running process\n",
                   std::string(contract::kDuplicateMarker).c_str(), args[1].c_str());
      return contract::kDuplicateExitCode;
    }
  }
  if (mode.starts_with("reports-failed-") && starts_with(args, {"whoami"})) {
    const int code = reference(args, env);
    const std::string_view words = mode == "reports-failed-spawn" ? contract::kTrampolineSpawnFailed
                                                                  : contract::kTrampolineExecFailed;
    std::fprintf(stderr, "zell: %s: Text file busy\n", std::string(words).c_str());
    return code;
  }
  const bool guarded_help = args == std::vector<std::string>{"--help"} &&
                            is_on(env, contract::kTrampolineGuardVar);
  if (guarded_help && mode == "help-without-banner") {
    std::fputs("Usage: zell <COMMAND>\n", stdout);
    return 0;
  }
  if (guarded_help && mode.ends_with("ignores-guard")) {
    if (mode == "pads-then-ignores-guard") write_blanks(std::size_t{17} << 20);
    if (mode == "pads-to-bound-then-ignores-guard") write_blanks((std::size_t{16} << 20) - 10);
    return reference(args, without(env, contract::kTrampolineGuardVar));
  }
  return reference(args, env);
}
