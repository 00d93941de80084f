#include "runner/run_mark.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

namespace zell::runner::detail {

namespace {

// "<pid>-<random>": a later process with the same pid gets another mark.
const std::string& suite_mark() {
  static const std::string mark = [] {
    std::random_device entropy;
    const std::uint64_t bits = (std::uint64_t{entropy()} << 32) ^ entropy();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = std::to_string(::getpid()) + "-";
    for (int i = 0; i < 16; ++i) text.push_back(kDigits[(bits >> (4 * i)) & 0xF]);
    return text;
  }();
  return mark;
}

#ifdef __linux__
// What follows runs in the guardian too, a fork of a process with other threads: only system
// calls and plain loops, no allocation, no stdio, no directory streams.

// Whether the NUL-separated entries read from `fd` hold one that equals `entry` (`whole`) or
// starts with it. Reads in pieces of `buffer`, so an environment of any size is searched.
bool environment_holds(int fd, std::string_view entry, bool whole, char* buffer,
                       std::size_t size) noexcept {
  std::size_t matched = 0;
  bool alive = true;  // the current entry so far equals the first `matched` bytes of `entry`
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\0') {
        if (alive && matched == entry.size()) return true;
        matched = 0;
        alive = true;
      } else if (alive) {
        if (matched < entry.size() && entry[matched] == c) {
          ++matched;
        } else if (matched == entry.size() && !whole) {
          return true;
        } else {
          alive = false;
        }
      }
    }
  }
  return alive && matched == entry.size();
}

// Writes "/proc/<pid>/<leaf>" into `path` (at least 64 bytes).
void proc_path(char* path, long pid, const char* leaf) noexcept {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0);
  char* at = path;
  for (const char* p = "/proc/"; *p != '\0'; ++p) *at++ = *p;
  while (count > 0) *at++ = digits[--count];
  *at++ = '/';
  for (const char* p = leaf; *p != '\0'; ++p) *at++ = *p;
  *at = '\0';
}

// Calls `visit(pid)` for each process that /proc lists, other than this one.
template <class Visit>
void for_each_process(Visit&& visit) noexcept {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char entries[8192];
  const long self = ::getpid();
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
      const char* record = entries + at;
      unsigned short length;
      __builtin_memcpy(&length, record + 16, sizeof length);
      const char* name = record + 19;
      at += length;
      long pid = 0;
      bool digits = *name != '\0';
      for (const char* p = name; *p != '\0' && digits; ++p) {
        if (*p < '0' || *p > '9') digits = false;
        pid = pid * 10 + (*p - '0');
      }
      if (digits && pid != self) visit(pid);
    }
  }
  ::close(dir);
}

// Whether process `pid` carries `entry` in its environment (see environment_holds).
bool carries(long pid, std::string_view entry, bool whole, char* buffer,
             std::size_t size) noexcept {
  char path[64];
  proc_path(path, pid, "environ");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool holds = environment_holds(fd, entry, whole, buffer, size);
  ::close(fd);
  return holds;
}

// The command name of process `pid`, or "?" when it cannot be read.
std::string command_name(long pid) {
  char path[64];
  proc_path(path, pid, "comm");
  std::string name;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) name.assign(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  }
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name.empty() ? "?" : name;
}

// The state and process group of process `pid` from /proc/<pid>/stat ("pid (comm) S ppid pgrp
// ..."; the name may hold blanks and parentheses, so the fields are read after the last ')').
bool state_and_group(long pid, char& state, long& group) {
  char path[64];
  proc_path(path, pid, "stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return false;
  std::string_view rest = stat.substr(close + 1);
  long fields[2] = {0, 0};  // ppid, pgrp
  if (rest.size() < 3) return false;
  state = rest[1];
  rest.remove_prefix(2);
  for (long& field : fields) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    bool negative = !rest.empty() && rest.front() == '-';
    if (negative) rest.remove_prefix(1);
    long value = 0;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
      value = value * 10 + (rest.front() - '0');
      rest.remove_prefix(1);
    }
    field = negative ? -value : value;
  }
  group = fields[1];
  return true;
}

bool in_group(long pid, long group) {
  char state = 0;
  long found = -1;
  return state_and_group(pid, state, found) && found == group;
}

// A process that forks while it is being ended has a child that carries the mark too: the search
// goes on until it finds nothing new, for a bounded number of rounds.
constexpr int kRounds = 50;

// Ends every process that carries the entry; async-signal-safe.
void end_all_carrying(std::string_view entry, bool whole, char* buffer, std::size_t size) noexcept {
  for (int round = 0; round < kRounds; ++round) {
    bool found = false;
    for_each_process([&](long pid) {
      if (carries(pid, entry, whole, buffer, size)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        found = true;
      }
    });
    if (!found) return;
  }
}

// The guardian's body: waits until the suite ends (the pipe's last writer is gone), then ends
// every process of every run of the suite.
[[noreturn]] void guard(int pipe_read, const char* entry, std::size_t entry_size) {
  // Out of the suite's session and group: a kill of the suite's group (a pipeline's time-out)
  // leaves the guardian to clean up after it; Ctrl-C on the terminal does not reach it.
  ::setsid();
  // Holds nothing of the suite's: no pipe of a run, none of its standard streams.
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) {
    if (fd != pipe_read && fd != null) ::dup2(null, fd);
  }
  rlimit limit{};
  const long most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                        ? static_cast<long>(limit.rlim_cur)
                        : 65536;
  for (long fd = 3; fd < most; ++fd) {
    if (fd != pipe_read && fd != null) ::close(static_cast<int>(fd));
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::sigaction(sig, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (char byte;;) {
    const ssize_t n = ::read(pipe_read, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  static char buffer[65536];
  end_all_carrying(std::string_view(entry, entry_size), false, buffer, sizeof buffer);
  ::_exit(0);
}
#endif

}  // namespace

std::string next_run_mark() {
  static std::atomic<std::uint64_t> runs{0};
  return suite_mark() + "." + std::to_string(++runs);
}

std::vector<std::string> end_marked_processes(const std::string& mark, long group) noexcept {
  std::vector<std::string> names;
#ifdef __linux__
  try {
    const std::string entry = std::string(kRunMarkVariable) + "=" + mark;
    std::vector<char> buffer(65536);
    std::set<long> ended;
    for (int round = 0; round < kRounds; ++round) {
      bool found = false;
      for_each_process([&](long pid) {
        if (ended.count(pid) != 0) return;
        if (!carries(pid, entry, true, buffer.data(), buffer.size())) return;
        if (in_group(pid, group)) return;
        std::string name = command_name(pid);
        if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return;
        ended.insert(pid);
        names.push_back(std::move(name));
        found = true;
      });
      if (!found) break;
    }
  } catch (...) {
    // Out of memory: what was found has been ended; the guardian gets the rest at the end.
  }
#else
  (void)mark;
  (void)group;
#endif
  return names;
}

std::vector<std::string> group_members(long group, long leader) noexcept {
  std::vector<std::string> names;
#ifdef __linux__
  try {
    for_each_process([&](long pid) {
      char state = 0;
      long found = -1;
      if (pid == leader || !state_and_group(pid, state, found) || found != group) return;
      if (state == 'Z' || state == 'X' || state == 'x') return;
      names.push_back(command_name(pid));
    });
  } catch (...) {
    // Out of memory: those named so far; the group is ended all the same.
  }
#else
  (void)group;
  (void)leader;
#endif
  return names;
}

void start_guardian() noexcept {
#ifdef __linux__
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      // "ZELL_SUITE_RUN=<suite mark>.": every run of this suite, made before the fork.
      static const std::string entry = std::string(kRunMarkVariable) + "=" + suite_mark() + ".";
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return;
      sigset_t all, previous;
      sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, &previous);
      const pid_t pid = ::fork();
      if (pid == 0) guard(fds[0], entry.data(), entry.size());
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      ::close(fds[0]);
      // The writing end stays open, unused, for the life of this process: its end is the signal.
      if (pid < 0) ::close(fds[1]);
    });
  } catch (...) {
    // No guardian: runs still end with their own run; only a killed suite leaves them.
  }
#endif
}

}  // namespace zell::runner::detail
