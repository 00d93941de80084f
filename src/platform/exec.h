// Process operations of the tool itself: who am I, is that process still there, hand this
// invocation over to another program, run a child that shares our standard streams.
//
// One header, one implementation file per platform (exec_posix.cpp, exec_win32.cpp). Nothing
// here changes the calling process's environment or current directory: a child's environment is
// always passed explicitly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace zell::platform {

// The absolute path of the running executable, or none when the system cannot tell.
// POSIX (Linux): the target of /proc/self/exe. Windows: GetModuleFileNameW of the process.
std::optional<std::filesystem::path> current_executable_path();

// This process's id.
std::uint32_t current_process_id() noexcept;

// The id of the process that started this one (POSIX: getppid; Windows: from a Toolhelp
// snapshot of processes). 0 when it cannot be found.
std::uint32_t parent_process_id() noexcept;

// True while a process with this id exists. Ids that no process can have (0, and values beyond
// the platform's pid range, e.g. 4294967295 on POSIX where pid_t is 32-bit signed) are never
// alive: they are rejected before any system call, so they can never address a process group or
// "every process". A process that exists but belongs to another user counts as alive. Windows:
// OpenProcess + GetExitCodeProcess still STILL_ACTIVE.
bool is_process_alive(std::uint64_t pid) noexcept;

// Outcome of replace_process when it returns, which it does only on failure.
struct ReplaceFailure {
  std::string reason;  // the system's description of the error
};

// How replace_process hands over on this platform, so a caller can name a failure right.
enum class ReplaceMethod {
  exec,             // POSIX: execve; this process becomes the program
  spawn_and_exit,   // Windows: start the program, wait for it, exit with its exit code
};
ReplaceMethod replace_method() noexcept;

// Hands this invocation over to `program` with `args` (not including the program name; argv[0]
// of the new program is `program` as text) and exactly the environment `env`.
// POSIX: execve; on success it does not return. Windows: CreateProcessW with the standard
// handles inherited, waits for the child and ends this process with the child's exit code
// (ExitProcess); it does not return on success either.
// On failure it returns the reason, and this process is unchanged.
// Callers flush their own output streams first: nothing buffered survives an exec.
ReplaceFailure replace_process(const std::filesystem::path& program,
                               const std::vector<std::string>& args, const Environment& env);

// Result of spawn_and_wait.
struct ChildExit {
  std::optional<int> exit_code;  // present when the child ran and ended
  std::string error;             // the reason when it could not be started or waited for
};

// Starts `program` with `args` (argv[0] is `program`) and exactly the environment `env`,
// standard input, output and error inherited from this process, and waits for it to end.
// The exit code is the child's own; a child ended by a signal reports 128 + the signal number
// (POSIX). Windows: CreateProcessW with inherited handles, WaitForSingleObject,
// GetExitCodeProcess; arguments quoted by the CommandLineToArgvW rules.
ChildExit spawn_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& args, const Environment& env);

// Ends this process the way a crashed one ends, for builds that must crash on purpose: by
// SIGSEGV at its default action (POSIX), or with the access violation status 0xC0000005
// (Windows), without a debugger's or an error reporter's dialog. Output streams are flushed
// first.
[[noreturn]] void end_as_crashed() noexcept;

}  // namespace zell::platform
