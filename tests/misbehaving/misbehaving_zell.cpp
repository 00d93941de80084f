// A build of the tool that misbehaves: it runs the reference tool (ZELL_REFERENCE_TOOL) with its
// own arguments, environment and standard streams, and then, or instead, does what the mode in
// ZELL_MISBEHAVE names. The misbehaving.<mode> tests run the suite built against it, one a row
// of modes.cmake (checked by mutation_check, as a fault of the proof is). Without a mode, or for
// a run the mode does not concern, it is the reference tool.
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
//   child-empties-inbox        a handoff child's `poll` does the reference work, then empties every
//                              message in its perch's inbox (each stays, 0 bytes long)
//   child-rewrites-inbox       the same, but rewrites each message with other bytes of its length
//   child-links-inbox          the same, but moves each message into the home's tmp and leaves a
//                              symbolic link to it in its place (POSIX)
//   leaves-flat-psyche-perch   `live start X` does the reference work, then also lays out a flat
//                              psyche perch X-psyche with `ready` and `inbox/` but no info.json
//   links-nested-perch-outside `live start X` does the reference work, then moves the nested
//                              psyche perch beside the home (outside it) and leaves a symbolic link
//                              to it in its place; `live stop X` removes both again (POSIX)
//   moved-message-to-dev-zero  `live start X` does the reference work, then replaces each message
//                              of the nested psyche perch's inbox with a link to /dev/zero (POSIX)
//   moved-message-to-fifo      the same, with a FIFO in place of each message (POSIX)
//   pulse-at-once              a psyche `poll` under a wrapper (ZELL_UNDER_WRAPPER=1) without the
//                              trampoline guard prints PULSE_TRIGGER and exits 0 at once, without
//                              waiting for its pulse interval
//   child-poll-wrapped-crash   a handoff child's `poll` does the reference work, then exits
//                              128 + SIGSEGV, as a wrapper script reports a tool that died by SIGSEGV
//   writes-relative-file       every run writes the file `misbehaving-relative-write` into its
//                              working directory (a relative path), then does the reference work
//
// Forwards: each concerns a run without the trampoline guard while the manifest of its home
// names another installed copy (a forward is pending):
//   claims-forward             says it forwards (the marker, naming the copy), then does the work
//                              itself, as an exec that fails silently and falls back would
//   swallows-forwarded-stdout  forwards with its standard output on the null device
//   forwards-twice             forwards, then starts the installed copy once more
//   forwards-without-kiv-home  forwards without KIV_HOME in the copy's environment
// and, with the guard set:
//   guarded-help-claims-forward  `--help` prints the help and then, on standard output, the
//                              forwarding marker
// and, as a peer build of the cross-version scenarios (the CLI under test the reference tool):
//   relays-wrong-exit          forwards, and exits 0 or 1 for whatever status the copy ended with
//   forwards-without-guard     forwards itself, without setting the guard for the copy
//   other-version              answers --version as "zell 99.0.0-stand-in" where it does not
//                              forward; a pending forward of --version it leaves to the copy
//   version-without-forward    the same, but answers --version itself even when a forward is
//                              pending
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
//   live-start-leaves-agent    `live start` does its work and leaves a process out of its
//                              group, as a live agent runs on after its start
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
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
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

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "handoff/install_path.h"
#include "handoff/manifest_path.h"
#include "handoff/same_file.h"
#include "platform/environment.h"
#include "platform/exec.h"
#include "text/path.h"
#include "text/utf16.h"

namespace {

namespace fs = std::filesystem;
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

// The installed copy the manifest of `env`'s home names, when it is another file than this
// program: where the reference tool would forward an unguarded run.
std::optional<std::filesystem::path> pending_forward(const Environment& env) {
  const auto home = zell::platform::find_env(env, std::string(contract::kHomeVar));
  if (!home) return std::nullopt;
  std::ifstream in(zell::handoff::manifest_path(*home), std::ios::binary);
  const auto manifest = nlohmann::json::parse(in, nullptr, false);
  if (manifest.is_discarded()) return std::nullopt;
  const auto dir = zell::handoff::extract_install_path(manifest);
  if (!dir) return std::nullopt;
  const std::filesystem::path target =
      std::filesystem::path(std::string(*dir)) / std::string(contract::kExecutableName);
  const auto self = zell::platform::current_executable_path();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(target, ec) ||
      (self && zell::handoff::is_same_file(*self, target))) {
    return std::nullopt;
  }
  return target;
}

// Standard output on the null device from here on, for this program and what it starts.
void stdout_to_null() {
  std::fflush(stdout);
#ifdef _WIN32
  const int null = _open("NUL", _O_WRONLY);
  if (null >= 0) _dup2(null, 1);
#else
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, 1);
#endif
}

// The forwarding modes' misbehaviour (see above), or none when `mode` is not one of them or the
// run is not theirs.
std::optional<int> misforward(const std::string& mode, const std::vector<std::string>& args,
                              const Environment& env) {
  constexpr std::string_view kOtherVersion = "zell 99.0.0-stand-in\n";
  const bool version = args == std::vector<std::string>{"--version"};
  const auto target = is_on(env, contract::kTrampolineGuardVar) ? std::nullopt : pending_forward(env);
  if (mode == "guarded-help-claims-forward" && args == std::vector<std::string>{"--help"} &&
      is_on(env, contract::kTrampolineGuardVar)) {
    const int code = reference(args, env);
    std::printf("%s the installed copy\n", std::string(contract::kTrampolineMarker).c_str());
    std::fflush(stdout);
    return code;
  }
  if (version && (mode == "version-without-forward" || (mode == "other-version" && !target))) {
    std::fputs(std::string(kOtherVersion).c_str(), stdout);
    return 0;
  }
  if (!target) return std::nullopt;
  if (mode == "claims-forward") {
    std::fprintf(stderr, "%s %s\n", std::string(contract::kTrampolineMarker).c_str(),
                 zell::text::path_bytes(*target).c_str());
    std::fflush(stderr);
    return reference(args, zell::platform::with_env(env, std::string(contract::kTrampolineGuardVar),
                                                    std::string(contract::kSwitchOn)));
  }
  if (mode == "swallows-forwarded-stdout") {
    stdout_to_null();
    return reference(args, env);
  }
  if (mode == "forwards-twice") {
    const int code = reference(args, env);
    (void)zell::platform::spawn_and_wait(
        *target, args,
        zell::platform::with_env(env, std::string(contract::kTrampolineGuardVar),
                                 std::string(contract::kSwitchOn)));
    return code;
  }
  if (mode == "forwards-without-kiv-home") return reference(args, without(env, contract::kKivHomeVar));
  if (mode == "relays-wrong-exit") return reference(args, env) == 0 ? 0 : 1;
  if (mode == "forwards-without-guard") {
    std::fprintf(stderr, "%s %s\n", std::string(contract::kTrampolineMarker).c_str(),
                 zell::text::path_bytes(*target).c_str());
    std::fflush(stderr);
    const auto ended = zell::platform::spawn_and_wait(*target, args, env);
    return ended.exit_code.value_or(1);
  }
  return std::nullopt;
}

bool starts_with(const std::vector<std::string>& args, std::vector<std::string_view> head) {
  return args.size() >= head.size() && std::equal(head.begin(), head.end(), args.begin());
}

// The directory a variable of the environment names; empty when it is unset.
fs::path env_path(const Environment& env, std::string_view name) {
  return fs::path(zell::platform::find_env(env, std::string(name)).value_or(std::string()));
}

fs::path perch_root(const Environment& env) {
  return env_path(env, contract::kKivHomeVar) / std::string(contract::kPerchRootName);
}

fs::path nested_psyche_perch(const Environment& env, const std::string& agent) {
  return perch_root(env) / agent / std::string(contract::kNestedDirName) /
         (agent + std::string(contract::kPsycheSuffix));
}

// The regular files of `inbox`, each a message.
std::vector<fs::path> messages_in(const fs::path& inbox) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  return found;
}

// What a handoff child's mode does to the messages of its perch's inbox; `home` is HOME.
void spoil_inbox(const std::string& mode, const fs::path& inbox,
                 [[maybe_unused]] const fs::path& home) {
  for (const fs::path& message : messages_in(inbox)) {
    if (mode == "child-empties-inbox") {
      std::ofstream(message, std::ios::binary | std::ios::trunc);
    } else if (mode == "child-rewrites-inbox") {
      std::string bytes;
      {
        std::ifstream in(message, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      for (char& c : bytes) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::ofstream(message, std::ios::binary | std::ios::trunc) << bytes;
#ifndef _WIN32
    } else if (mode == "child-links-inbox") {
      const fs::path moved = home / "tmp" / message.filename();
      std::error_code ec;
      fs::rename(message, moved, ec);
      if (!ec) fs::create_symlink(moved, message, ec);
#endif
    }
  }
}

// What a mode does to the layout `live start` of `agent` left.
void spoil_layout(const std::string& mode, const Environment& env, const std::string& agent) {
  const fs::path nested = nested_psyche_perch(env, agent);
  std::error_code ec;
  if (mode == "leaves-flat-psyche-perch") {
    const fs::path flat = perch_root(env) / (agent + std::string(contract::kPsycheSuffix));
    fs::create_directories(flat / "inbox", ec);
    std::ofstream(flat / "ready", std::ios::binary);
#ifndef _WIN32
  } else if (mode == "links-nested-perch-outside") {
    const fs::path outside = env_path(env, contract::kHomeVar).parent_path() /
                             ("outside-" + agent + "-" + std::to_string(::getpid()));
    fs::rename(nested, outside, ec);
    if (!ec) fs::create_directory_symlink(outside, nested, ec);
  } else if (mode == "moved-message-to-dev-zero" || mode == "moved-message-to-fifo") {
    for (const fs::path& message : messages_in(nested / "inbox")) {
      fs::remove(message, ec);
      if (mode == "moved-message-to-fifo") {
        ::mkfifo(message.c_str(), 0600);
      } else {
        fs::create_symlink("/dev/zero", message, ec);
      }
    }
#endif
  }
}

// `live stop` of an agent whose nested psyche perch links-nested-perch-outside moved out of the
// home: the directory outside and the link go, so that nothing of the mode outlives the run.
void tidy_outside(const Environment& env, const std::string& agent) {
  const fs::path nested = nested_psyche_perch(env, agent);
  std::error_code ec;
  if (!fs::is_symlink(nested, ec)) return;
  const fs::path outside = fs::read_symlink(nested, ec);
  if (!ec && outside.parent_path() == env_path(env, contract::kHomeVar).parent_path()) {
    fs::remove_all(outside, ec);
  }
  fs::remove(nested, ec);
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

namespace {

// `self` is the name this program was started by (argv[0]).
int misbehave(const std::vector<std::string>& args, [[maybe_unused]] const std::string& self) {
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
  if (mode == "live-start-leaves-agent" && starts_with(args, {"live", "start"})) {
    const int code = reference(args, env);
    leave_named(true, "agent");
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
    replace_self(self, file_bytes(ZELL_REFERENCE_TOOL));
  }
  if (mode == "list-rewrites-self" && starts_with(args, {"list"})) {
    replace_self(self, file_bytes(self) + "x");
  }
#endif
  if (const auto code = misforward(mode, args, env)) return *code;
  if (mode == "writes-relative-file") {
    std::ofstream("misbehaving-relative-write", std::ios::binary) << "written where the run stands\n";
  }
  const bool child_poll =
      args.size() >= 2 && args[0] == "poll" && is_on(env, contract::kHandoffChildVar);
  if (child_poll && mode == "child-poll-wrapped-crash") {
    reference(args, env);
    return 128 + SIGSEGV;
  }
  if (child_poll && mode.starts_with("child-") && mode.ends_with("-inbox")) {
    const int code = reference(args, env);
    spoil_inbox(mode, perch_root(env) / args[1] / "inbox", env_path(env, contract::kHomeVar));
    return code;
  }
  if (args.size() >= 3 && starts_with(args, {"live", "start"}) &&
      (mode == "leaves-flat-psyche-perch" || mode == "links-nested-perch-outside" ||
       mode.starts_with("moved-message-to-"))) {
    const int code = reference(args, env);
    spoil_layout(mode, env, args[2]);
    return code;
  }
  if (mode == "links-nested-perch-outside" && args.size() >= 3 &&
      starts_with(args, {"live", "stop"})) {
    tidy_outside(env, args[2]);
  }
  if (mode == "pulse-at-once" && starts_with(args, {"poll"}) &&
      std::find(args.begin(), args.end(), "--psyche") != args.end() &&
      is_on(env, contract::kUnderWrapperVar) && !is_on(env, contract::kTrampolineGuardVar)) {
    std::printf("%s\n", std::string(contract::kPulseTrigger).c_str());
    return 0;
  }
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

}  // namespace

// Its arguments as the system has them (UTF-16 on Windows, as the tool takes its own): a word
// beyond ASCII reaches the reference tool unchanged.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(zell::text::wtf8_from_wide(argv[i]));
  return misbehave(args, argc > 0 ? zell::text::wtf8_from_wide(argv[0]) : std::string());
}
#else
int main(int argc, char** argv) {
  return misbehave(std::vector<std::string>(argv + 1, argv + argc), argc > 0 ? argv[0] : "");
}
#endif
