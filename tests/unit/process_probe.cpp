// A small child program for the runner's tests. The first argument picks what it does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/cleanup_notes.h"
#include "runner/process.h"
#include "runner/temp_dir.h"
#include "text/path.h"
#include "text/utf16.h"
#include "process_alive.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif
extern char** environ;  // NOLINT: read only
#endif

namespace {

void write_raw(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts `program args...` in the background; it stays in this process's group (job) and
// inherits its standard streams, or, with `detached_streams`, has none of them: it then holds
// no pipe of the run. Returns its process id, or -1.
long start_background(const std::string& program, const std::vector<std::string>& args,
                      bool detached_streams = false) {
#ifdef _WIN32
  std::string command_line = "\"" + program + "\"";
  for (const auto& arg : args) command_line += " \"" + arg + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (!detached_streams) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr,
                      detached_streams ? FALSE : TRUE, detached_streams ? CREATE_NO_WINDOW : 0,
                      nullptr, nullptr, &startup, &info)) {
    return -1;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<long>(info.dwProcessId);
#else
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (detached_streams) {
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? static_cast<long>(pid) : -1;
#endif
}

long own_pid() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// Writes `text` to a new file at `path` under a temporary name first, so that a reader never
// sees it half written.
void publish(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  { std::ofstream(temporary, std::ios::binary) << text; }
  std::rename(temporary.c_str(), path.c_str());
}

using zell::unit_test::process_alive;

int usage() {
  std::fputs("usage: process_probe <mode> [args...]\n", stderr);
  return 64;
}

}  // namespace

// The arguments as the runner sent them. On Windows argv holds them in the ANSI code page: read
// the wide command line instead, and write output bytes as they are (no "\n" -> "\r\n").
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> all;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    const std::wstring_view arg(wide[i]);
    all.push_back(zell::text::utf8_from_utf16(std::u16string(arg.begin(), arg.end())));
  }
  LocalFree(wide);
  return all;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

namespace {

using Args = std::span<const std::string>;

int mode_exit(Args rest) { return std::atoi(rest[0].c_str()); }

int mode_echo_args(Args rest) {
  // One line per argument: its length, a colon, its bytes.
  for (const auto& arg : rest) write_raw(stdout, std::to_string(arg.size()) + ":" + arg + "\n");
  return 0;
}

int mode_env(Args rest) {
  // The value and how many entries of the environment carry the name.
  const char* value = std::getenv(rest[0].c_str());
  int count = 0;
#ifndef _WIN32
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.substr(0, entry.find('=')) == rest[0]) ++count;
  }
#else
  count = value != nullptr ? 1 : 0;
#endif
  write_raw(stdout, "count=" + std::to_string(count) +
                        (value != nullptr ? " value=" + std::string(value) : " unset"));
  return 0;
}

int mode_relay_env(Args rest) {
  // Asks a second probe (started with no overrides for the name) what it sees of `rest[1]`.
  zell::runner::ProcessSpec spec;
  spec.program = rest[0];
  spec.args = {"env", rest[1]};
  spec.env_overrides.emplace_back("ZELL_PROBE_UNRELATED", "x");
  const auto result = zell::runner::run(spec);
  if (!result) {
    write_raw(stderr, result.error().description);
    return 70;
  }
  write_raw(stdout, result->stdout_bytes);
  return result->exit_code;
}

int mode_flood(Args rest) {
  // Alternates chunks on both streams, so that an undrained stream blocks the probe.
  const std::size_t total = std::stoul(rest[0]);
  const std::string out_chunk(4096, 'o');
  const std::string err_chunk(4096, 'e');
  for (std::size_t written = 0; written < total;) {
    const std::size_t n = std::min(out_chunk.size(), total - written);
    write_raw(stdout, std::string_view(out_chunk).substr(0, n));
    write_raw(stderr, std::string_view(err_chunk).substr(0, n));
    written += n;
  }
  return 0;
}

int mode_read_stdin(Args /*rest*/) {
  std::size_t count = 0;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) count += n;
  write_raw(stdout, "stdin-bytes=" + std::to_string(count));
  return 0;
}

int mode_bytes(Args /*rest*/) {
  write_raw(stdout, "before \xff\xfe marker \xc3 after \xe2\x82 end");
  write_raw(stderr, "err \x80 marker");
  return 0;
}

#ifndef _WIN32
int mode_raise(Args rest) {
  // The default action, even where a sanitizer runtime installed a handler of its own.
  const int sig = std::atoi(rest[0].c_str());
  signal(sig, SIG_DFL);
  raise(sig);
  return 0;
}
#endif
#ifdef _WIN32
int mode_terminate(Args rest) {
  // Ends with the exit code given in hexadecimal, as a crashed program ends with its status.
  TerminateProcess(GetCurrentProcess(),
                   static_cast<UINT>(std::strtoul(rest[0].c_str(), nullptr, 16)));
  return 0;
}
#endif
int mode_sleep(Args rest) {
  sleep_ms(std::atol(rest[0].c_str()));
  return 0;
}

int mode_late(Args rest) {
  sleep_ms(std::atol(rest[0].c_str()));
  write_raw(stdout, "grandchild-late\n");
  return 0;
}

int mode_hang_with_grandchild(Args rest) {
  // A grandchild that outlives any reasonable test, then this process hangs too. With a
  // second argument, both process ids also go to that file ("child=C grandchild=G").
  const long pid = start_background(rest[0], {"sleep", "600000"});
  write_raw(stdout, "grandchild=" + std::to_string(pid) + "\n");
  if (rest.size() == 2) {
    publish(rest[1], "child=" + std::to_string(own_pid()) + " grandchild=" + std::to_string(pid));
  }
  sleep_ms(600000);
  return 0;
}

int mode_leave_sleeper(Args rest) {
  // Exits at once, leaving in its group a grandchild that sleeps for ten minutes, with this
  // process's standard streams ("attached") or none ("detached").
  const long pid = start_background(rest[0], {"sleep", "600000"}, rest[1] == "detached");
  write_raw(stdout, "grandchild=" + std::to_string(pid) + "\n");
  return 0;
}

int mode_flood_stream(Args rest) {
  // `rest[1]` bytes, 'o' on standard output or 'e' on standard error, as `rest[0]` says.
  const bool err = rest[0] == "stderr";
  std::size_t total = std::stoul(rest[1]);
  const std::string chunk(65536, err ? 'e' : 'o');
  while (total > 0) {
    const std::size_t n = std::min(chunk.size(), total);
    write_raw(err ? stderr : stdout, std::string_view(chunk).substr(0, n));
    total -= n;
  }
  return 0;
}

int mode_write_after_exit_of(Args rest) {
  // Says it is running by making file `rest[1]`, then writes as soon as process `rest[0]` has
  // ended (waiting at most a minute).
  const long parent = std::atol(rest[0].c_str());
  publish(rest[1], "running");
  for (int waited = 0; waited < 60000 && process_alive(parent); ++waited) sleep_ms(1);
  write_raw(stdout, "grandchild-late\n");
  return 0;
}

int mode_leave_late_writer(Args rest) {
  // Exits as soon as its grandchild runs (file `rest[1]` made: a slow start is not part of the
  // grace); the grandchild, holding both output pipes, writes just after this exit.
  const long pid =
      start_background(rest[0], {"write-after-exit-of", std::to_string(own_pid()), rest[1]});
  for (int waited = 0; pid > 0 && waited < 60000 && !std::filesystem::exists(rest[1]); ++waited) {
    sleep_ms(1);
  }
  write_raw(stdout, pid > 0 ? "parent-done\n" : "spawn-failed\n");
  return 0;
}

int mode_leave_grandchild(Args rest) {
  // Exits at once while a grandchild holds both output pipes and writes later.
  const long pid = start_background(rest[0], {"late", rest[1]});
  write_raw(stdout, pid > 0 ? "parent-done\n" : "spawn-failed\n");
  return 0;
}

#ifndef _WIN32
int mode_signals(Args /*rest*/) {
  // The signals this process started with ignored or blocked, by number.
  std::string ignored, blocked;
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      ignored += " " + std::to_string(sig);
    }
    if (sigismember(&mask, sig) == 1) blocked += " " + std::to_string(sig);
  }
  write_raw(stdout, "ignored:" + ignored + " blocked:" + blocked);
  return 0;
}

#ifdef __linux__
int mode_run_capped(Args rest) {
  // Runs a probe with hardly any address space left to this process, so that the runner
  // cannot create its reader threads, and prints how the run ended.
  std::ifstream status("/proc/self/status");
  unsigned long size_kb = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) size_kb = std::stoul(line.substr(7));
  }
  zell::runner::ProcessSpec spec;
  spec.program = rest[0];
  spec.args = {"exit", "0"};
  const std::string kinds[] = {"start", "wait", "thread", "interrupted"};
  const rlimit cap{(size_kb + 1024) * 1024, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) return 71;
  const auto result = zell::runner::run(spec);
  if (result) {
    write_raw(stdout, "ran: exit " + std::to_string(result->exit_code));
  } else {
    write_raw(stdout,
              kinds[static_cast<int>(result.error().kind)] + ": " + result.error().description);
  }
  return 0;
}
#endif
int mode_remove_deep_tree(Args rest) {
  // A temporary directory DEPTH levels deep, a file on each level and a link to OUTSIDE at the
  // bottom, removed by its owner with a single descriptor free; says whether it is gone.
  std::filesystem::path root;
  {
    const auto dir = zell::runner::TempDir::create("zell-probe-deep").value();
    root = dir.path();
    std::filesystem::path level = root;
    for (int i = std::atoi(rest[0].c_str()); i > 0; --i) {
      level /= "d";
      std::filesystem::create_directory(level);
      std::ofstream(level / "f") << "x";
    }
    std::filesystem::create_directory_symlink(rest[1], level / "link");
    const int lowest_free = ::open("/dev/null", O_RDONLY);
    ::close(lowest_free);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 70;
  }
  write_raw(stdout, std::filesystem::exists(root) ? "left" : "gone");
  return 0;
}

int mode_session(Args /*rest*/) {
  // Whether this process leads a session of its own, and whether it can reach a terminal.
  const bool leader = getsid(0) == getpid();
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
  if (tty >= 0) ::close(tty);
  write_raw(stdout, std::string("session-leader=") + (leader ? "yes" : "no") +
                        " terminal=" + (tty >= 0 ? "yes" : "no"));
  return 0;
}

int mode_setsid_sleep(Args rest) {
  // Leaves its parent's session and process group, then sleeps.
  setsid();
  sleep_ms(std::atol(rest[0].c_str()));
  return 0;
}

int mode_leave_session(Args rest) {
  // Exits at once, leaving a grandchild that has left the run's group and session and sleeps for
  // ten minutes, without this process's streams.
  // Returns once it has left, so that the end of the run cannot reach it by the group.
  const long pid = start_background(rest[0], {"setsid-sleep", "600000"}, true);
  for (int waited = 0; pid > 0 && waited < 60000 && getsid(static_cast<pid_t>(pid)) != pid; ++waited) {
    sleep_ms(1);
  }
  write_raw(stdout, "grandchild=" + std::to_string(pid) + "\n");
  return 0;
}

int mode_hold_temp_dir(Args rest) {
  // Makes a temporary directory, writes its path to `rest[0]`, and sleeps for ten minutes.
  const auto dir = zell::runner::TempDir::create("zell-probe-held").value();
  publish(rest[0], dir.path().string());
  sleep_ms(600000);
  return 0;
}

int mode_run_on_thread(Args rest) {
  // Runs `rest[0] hang-with-grandchild rest[0] rest[1]` through the runner on a thread of its
  // own, and waits for ever: a suite whose worker runs a hanging tool, to be killed from outside.
  std::thread([program = rest[0], file = rest[1]] {
    zell::runner::ProcessSpec spec;
    spec.program = program;
    spec.args = {"hang-with-grandchild", program, file};
    (void)zell::runner::run(spec);
  }).detach();
  sleep_ms(600000);
  return 0;
}

// Builds, in a directory the owner makes hard to remove, the tree of `kind`:
//   mode-000   three directories deep, a file on each level, every directory mode 000 at the end
//   read-only  a directory of mode 0500 holding a file
//   deep       a chain of directories far deeper than PATH_MAX, a link to `outside` at the bottom
//   a-file     no directory at all: a file in its place
//   a-link     no directory at all: a link to `outside` in its place
//   foreign    a directory that another user (the parent, root) owns, with a file in it
void build_hard_tree(const std::string& kind, const std::filesystem::path& root,
                     const std::string& outside, int ready, int go) {
  namespace fs = std::filesystem;
  if (kind == "mode-000" || kind == "read-only") {
    const fs::path a = root / "a", b = a / "b", c = b / "c";
    fs::create_directories(c);
    for (const auto& level : {a, b, c}) std::ofstream(level / "f") << "x";
    if (kind == "read-only") {
      fs::permissions(c, fs::perms::owner_read | fs::perms::owner_exec);
    } else {
      for (const auto& level : {c, b, a}) fs::permissions(level, fs::perms::none);
    }
  } else if (kind == "deep") {
    const std::string name(40, 'd');
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 200 && fd >= 0; ++level) {
      ::mkdirat(fd, name.c_str(), 0700);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    ::symlinkat(outside.c_str(), fd, "link");
    ::close(fd);
  } else if (kind == "a-file" || kind == "a-link") {
    // The tool put something else where its directory was.
    fs::remove_all(root);
    if (kind == "a-file") {
      std::ofstream(root) << "x";
    } else {
      fs::create_directory_symlink(outside, root);
    }
  } else if (kind == "foreign" || kind == "foreign-closed") {
    write_raw(fdopen(ready, "w"), root.string() + "\n");
    char byte;
    (void)!::read(go, &byte, 1);
  }
}

int mode_remove_hard_tree(Args rest) {
  // A temporary directory holding the tree of `rest[0]` (see build_hard_tree), made and let go
  // by an ordinary user (nobody, when this runs as root): prints "gone" or "left", then what the
  // runner noted as left. The run's notes and messages are the runner's own.
  namespace fs = std::filesystem;
  const auto base = zell::runner::TempDir::create("zell-probe-base").value();
  fs::permissions(base.path(), fs::perms::all);
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) return 70;
  const pid_t user = ::fork();
  if (user == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(71);
    ::setenv("TMPDIR", base.path().c_str(), 1);
    fs::path root;
    {
      const auto dir = zell::runner::TempDir::create("zell-probe-hard").value();
      root = dir.path();
      build_hard_tree(rest[0], root, rest[1], ready[1], go[0]);
    }
    std::string notes;
    for (const auto& what : zell::runner::take_cleanup_notes().unremoved) notes += "\n" + what;
    write_raw(stdout, (fs::exists(root) ? "left" : "gone") + notes);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  if (rest[0] == "foreign" || rest[0] == "foreign-closed") {
    // The user's directory gets a directory of root's, which the user can neither empty nor
    // give itself permissions on; "foreign-closed" one the user cannot even open.
    std::string root;
    for (char c; ::read(ready[0], &c, 1) == 1 && c != '\n';) root += c;
    if (::getuid() == 0) {
      fs::create_directory(fs::path(root) / "foreign");
      std::ofstream(fs::path(root) / "foreign" / "f") << "x";
      if (rest[0] == "foreign-closed") fs::permissions(fs::path(root) / "foreign", fs::perms::owner_all);
    }
    (void)!::write(go[1], "g", 1);
  }
  int status = 0;
  ::waitpid(user, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 72;
}

#ifdef __linux__
// Writes `text` to the file at `path`; answers whether it was written whole.
bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

// The notes of a temporary directory let go, after "gone" or "left".
std::string removal_outcome(const std::filesystem::path& root) {
  std::string notes;
  for (const auto& what : zell::runner::take_cleanup_notes().unremoved) notes += "\n" + what;
  return (std::filesystem::exists(root) ? "left" : "gone") + notes;
}

int mode_remove_mounted_tree(Args rest) {
  // In a mount namespace of its own (as root; otherwise also a user namespace, in which it may
  // mount), a temporary directory with a file and, on its directory "mounted", a bind mount of
  // `rest[0]`, let go: prints "gone" or "left", then what the runner noted as left. The mount
  // goes with the namespace when this process ends.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return 73;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 74;
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return 75;
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 76;
  std::filesystem::path root;
  {
    const auto dir = zell::runner::TempDir::create("zell-probe-mounted").value();
    root = dir.path();
    std::ofstream(root / "plain") << "x";
    std::filesystem::create_directories(root / "home" / "mounted");
    if (::mount(rest[0].c_str(), (root / "home" / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 77;
    }
  }
  write_raw(stdout, removal_outcome(root));
  return 0;
}

int mode_remove_immutable_tree(Args /*rest*/) {
  // A temporary directory with a file and, in "stuck", two files with the immutable flag, let go
  // (as root): prints "gone" or "left", then what the runner noted as left; then takes the flags
  // off and removes what was left.
  std::filesystem::path root;
  const auto set_immutable = [](const std::filesystem::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    int flags = 0;
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL,
                       ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    return done;
  };
  std::vector<std::filesystem::path> stuck;
  {
    const auto dir = zell::runner::TempDir::create("zell-probe-immutable").value();
    root = dir.path();
    std::ofstream(root / "plain") << "x";
    std::filesystem::create_directory(root / "stuck");
    for (const char* name : {"one", "two"}) {
      stuck.push_back(root / "stuck" / name);
      if (!set_immutable(stuck.back(), true)) {
        std::perror("cannot set the immutable flag");
        return 78;
      }
    }
  }
  write_raw(stdout, removal_outcome(root));
  for (const auto& file : stuck) set_immutable(file, false);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
#endif

int mode_open_fds(Args /*rest*/) {
  // Descriptors above the standard streams that this process was started with.
  std::string listing;
  for (int fd = 3; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) listing += std::to_string(fd) + " ";
  }
  write_raw(stdout, listing);
  return 0;
}
#endif
int mode_live(Args rest) {
  // Stands in for the tool's "live" commands: records the arguments under HOME, then hangs when
  // HOME holds a file "live-hangs".
  const char* home = std::getenv("HOME");
  if (home == nullptr) return 4;
  {
    std::ofstream record(std::string(home) + "/live-args", std::ios::binary);
    record << "live";
    for (const auto& arg : rest) record << " " << arg;
  }
  if (std::filesystem::exists(std::string(home) + "/live-hangs")) sleep_ms(600000);
  return 3;
}

int mode_make_temp_file(Args /*rest*/) {
  // A file in the temporary directory the environment names, as mktemp makes one; prints its path.
  const auto dir = std::filesystem::temp_directory_path();
  const auto path = dir / ("probe-" + std::to_string(own_pid()));
  std::ofstream(path) << "x";
  if (!std::filesystem::exists(path)) return 1;
  write_raw(stdout, path.string());
  return 0;
}

int mode_cwd(Args /*rest*/) {
  // The directory it was started in, as the path's bytes.
  write_raw(stdout, zell::text::path_bytes(std::filesystem::current_path()));
  return 0;
}

int mode_running(Args rest) {
  return process_alive(std::atol(rest[0].c_str())) ? 0 : 1;
}

// A mode of the probe: its name, how many arguments it takes, and what it does.
struct Mode {
  std::string_view name;
  std::size_t fewest;
  std::size_t most;
  int (*run)(Args);
};
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

constexpr Mode kModes[] = {
    {"exit", 1, 1, &mode_exit},
    {"echo-args", 0, kAny, &mode_echo_args},
    {"env", 1, 1, &mode_env},
    {"relay-env", 2, 2, &mode_relay_env},
    {"flood", 1, 1, &mode_flood},
    {"read-stdin", 0, kAny, &mode_read_stdin},
    {"bytes", 0, kAny, &mode_bytes},
#ifndef _WIN32
    {"raise", 1, 1, &mode_raise},
#endif
#ifdef _WIN32
    {"terminate", 1, 1, &mode_terminate},
#endif
    {"sleep", 1, 1, &mode_sleep},
    {"late", 1, 1, &mode_late},
    {"hang-with-grandchild", 1, 2, &mode_hang_with_grandchild},
    {"leave-sleeper", 2, 2, &mode_leave_sleeper},
    {"flood-stream", 2, 2, &mode_flood_stream},
    {"write-after-exit-of", 2, 2, &mode_write_after_exit_of},
    {"leave-late-writer", 2, 2, &mode_leave_late_writer},
    {"leave-grandchild", 2, 2, &mode_leave_grandchild},
#ifndef _WIN32
    {"signals", 0, kAny, &mode_signals},
#ifdef __linux__
    {"run-capped", 1, 1, &mode_run_capped},
#endif
    {"remove-deep-tree", 2, 2, &mode_remove_deep_tree},
    {"open-fds", 0, kAny, &mode_open_fds},
    {"session", 0, 0, &mode_session},
    {"remove-hard-tree", 2, 2, &mode_remove_hard_tree},
#ifdef __linux__
    {"remove-mounted-tree", 1, 1, &mode_remove_mounted_tree},
    {"remove-immutable-tree", 0, 0, &mode_remove_immutable_tree},
#endif
    {"run-on-thread", 2, 2, &mode_run_on_thread},
    {"hold-temp-dir", 1, 1, &mode_hold_temp_dir},
    {"setsid-sleep", 1, 1, &mode_setsid_sleep},
    {"leave-session", 1, 1, &mode_leave_session},
#endif
    {"live", 0, kAny, &mode_live},
    {"make-temp-file", 0, 0, &mode_make_temp_file},
    {"running", 1, 1, &mode_running},
    {"cwd", 0, 0, &mode_cwd},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all = arguments(argc, argv);
  if (all.size() < 2) return usage();
  const Args rest(all.begin() + 2, all.end());
  for (const Mode& mode : kModes) {
    if (mode.name == all[1] && rest.size() >= mode.fewest && rest.size() <= mode.most) {
      return mode.run(rest);
    }
  }
  return usage();
}
