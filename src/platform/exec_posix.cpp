#include "platform/exec.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

extern "C" char** environ;  // NOLINT: read only, to copy the environment

namespace zell::platform {
namespace {

std::string describe_errno(int err) { return std::generic_category().message(err); }

// A program that was written a moment ago can still be open for writing in some process: a
// child forked elsewhere meanwhile holds the writer's descriptor until it execs. Starting the
// program then fails with ETXTBSY, which passes within moments, so it is retried for a while.
constexpr int kBusyRetries = 100;
constexpr auto kBusyPause = std::chrono::milliseconds(10);

// argv/envp arrays for the exec family; the strings stay owned by the caller's vectors.
struct CArgs {
  std::vector<std::string> storage;
  std::vector<char*> pointers;

  void finish() {
    pointers.clear();
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

CArgs make_argv(const std::filesystem::path& program, const std::vector<std::string>& args) {
  CArgs a;
  a.storage.reserve(args.size() + 1);
  a.storage.push_back(program.string());
  a.storage.insert(a.storage.end(), args.begin(), args.end());
  a.finish();
  return a;
}

CArgs make_envp(const Environment& env) {
  CArgs e;
  e.storage.reserve(env.size());
  for (const auto& [name, value] : env) e.storage.push_back(name + "=" + value);
  e.finish();
  return e;
}

}  // namespace

Environment current_environment() {
  Environment env;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    const std::string entry(*p);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t parent_process_id() noexcept { return static_cast<std::uint32_t>(::getppid()); }

bool is_process_alive(std::uint64_t pid) noexcept {
  // kill() gives 0 and -1 (and any value that wraps to them) a meaning of its own: the process
  // group, every process. Only a plain positive pid may reach it.
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

ReplaceMethod replace_method() noexcept { return ReplaceMethod::exec; }

ReplaceFailure replace_process(const std::filesystem::path& program,
                               const std::vector<std::string>& args, const Environment& env) {
  auto argv = make_argv(program, args);
  auto envp = make_envp(env);
  for (int attempt = 0;; ++attempt) {
    ::execve(program.c_str(), argv.pointers.data(), envp.pointers.data());
    if (errno != ETXTBSY || attempt == kBusyRetries) return {describe_errno(errno)};
    std::this_thread::sleep_for(kBusyPause);
  }
}

ChildExit spawn_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& args, const Environment& env) {
  auto argv = make_argv(program, args);
  auto envp = make_envp(env);
  pid_t pid = 0;
  for (int attempt = 0;; ++attempt) {
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.pointers.data(),
                                 envp.pointers.data());
    if (rc == 0) break;
    if (rc != ETXTBSY || attempt == kBusyRetries) return {std::nullopt, describe_errno(rc)};
    std::this_thread::sleep_for(kBusyPause);
  }

  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return {std::nullopt, describe_errno(errno)};
  }
  if (WIFEXITED(status)) return {WEXITSTATUS(status), {}};
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), {}};
  return {1, {}};
}

void end_as_crashed() noexcept {
  std::fflush(nullptr);
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
  std::_Exit(128 + SIGSEGV);
}

}  // namespace zell::platform
