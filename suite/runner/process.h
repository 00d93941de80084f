// Running a child process to its end and capturing what it wrote.
//
// Contract shared by every platform implementation (process_posix.cpp, process_win32.cpp):
//
// Program and arguments
//   `program` is a path to an executable file; it is never looked up in PATH. `args` follow the
//   program name (which the runner supplies itself) and each reaches the child as exactly one
//   argument, byte for byte: spaces, double quotes, backslashes, trailing backslashes and empty
//   strings included. On POSIX the vector goes to the child as is. On Windows the runner builds
//   the command line by the rules that CommandLineToArgvW (and the C runtime) use to split it
//   again: an argument that is empty or holds a space, tab, newline or double quote is put
//   between double quotes; inside, each double quote is escaped with a backslash, and a run of
//   backslashes is doubled when it precedes a double quote or the closing quote. Arguments are
//   UTF-8 and converted to UTF-16.
//
// Environment
//   The child gets the caller's environment less the names in `env_removals`, with
//   `env_overrides` applied on top in order: each pair adds a variable or replaces the inherited
//   one of the same name, and a later pair for a name replaces an earlier one (so an override
//   sets a name that is also removed). Each name appears once in the child's environment.
//   Names compare case-sensitively on POSIX and case-insensitively on Windows, whose
//   environment block is UTF-16, sorted by name the way Windows expects. The caller's own
//   environment is never changed. On POSIX the child also gets ZELL_SUITE_RUN, the run's mark
//   (runner/run_mark.h), in place of an inherited one.
//
// Working directory
//   The child starts in `working_directory` when it is set, else in the caller's current
//   directory. A directory the child cannot enter (missing, not a directory, no permission) is a
//   failure to start (`kStart`), described as "cannot enter the working directory "<path>":
//   <reason>"; nothing of the program runs then. The caller's own current directory is never
//   changed.
//
// Standard streams
//   Standard input is an empty pipe whose writing end the runner closes before it starts to
//   wait, so a child that reads it sees end of input at once. Standard output and standard
//   error are separate pipes, drained concurrently by two reader threads, so a child that fills
//   one while the runner waits on the other never blocks. The child inherits no other handle of
//   the caller's (in particular none of the pipes of a run started at the same time on another
//   thread).
//
// Process tree and time-out
//   The child starts in a group of its own: on POSIX a session of its own (so no controlling
//   terminal) whose process group it leads, on Windows a job object. On Linux it also dies
//   (SIGKILL) when the thread that started it ends, and so with the caller's process. Without a time-out the runner waits as long as the child runs. With a time-out (in
//   whole milliseconds) a child still running when it expires is terminated together with every
//   process of its group or job (SIGKILL to the group; TerminateJobObject), and the run reports
//   exit code 1 with `timed_out` set. A time-out too long for the system's clocks (up to
//   milliseconds::max()) waits as long as the child runs. The child starts with every signal at
//   its default disposition and none blocked (POSIX), whatever the caller has set.
//
// End of a run
//   A child that ends on its own does not take its group with it at once: once it has exited,
//   its output may still be held open by a process it started, and the readers get a grace of
//   `kOutputGrace` to reach the end of both streams. Then, before `run` returns, whatever is
//   left of its group or job is killed (SIGKILL to the group; TerminateJobObject), so no process
//   it started in the background outlives the run. What was still running then is named in
//   `left_running`, one entry a process: on Linux the live members of its group (found in /proc)
//   and every descendant that has left the group (setsid, setpgid), found by the run's mark and
//   killed too; on Windows the processes still in the job. A run that its time-out ended names
//   none (its group was killed with it). A guardian process (Linux) kills every marked process
//   when the caller's process ends, however it ends. Elsewhere on POSIX nothing is named, and a
//   descendant that left the group is not reached. On Windows a process cannot leave the job
//   (the job does not allow breakaway).
//
// Interrupts
//   While a child runs, its group is registered with interrupt_runs (runner/interrupt.h),
//   which kills it from any thread; the run then returns a `kInterrupted` error. After
//   interrupt_runs, every run fails with `kInterrupted` at once, without starting its program.
//
// Bounded capture
//   Each stream keeps at most `capture_limit` bytes, the first ones the child wrote; the rest is
//   read (so the child never blocks on a full pipe), counted in `stdout_dropped` or
//   `stderr_dropped` and dropped. When memory runs out before the limit the stream keeps what it
//   has and counts the rest as dropped in the same way.
//
// Exit code
//   The child's exit status. On POSIX a child ended by a signal that the time-out did not send
//   reports 128 plus the signal number. On Windows the process exit code is reported as a
//   signed 32-bit value.
//
// Abnormal end
//   A child that did not exit of its own accord says how it ended in `abnormal_end`: the signal
//   that ended it (POSIX), or the system error status it ended with (Windows: an exit code from
//   0xC0000000 to 0xCFFFFFFF, such as 0xC0000005 for an access violation). A run that its
//   time-out ended has none: `timed_out` tells that.
//
// Whole streams
//   `stdout_cut` / `stderr_cut` tell that the reader of a stream was woken before it saw the
//   stream's end (a process outside the run still held it open after the grace): the child, or
//   what it started, may have written more than the run read.
//
// Errors
//   `run` reports a failure as a value, never as an exception: `kStart` when the program cannot
//   be started (missing, not executable, no pipes), `kWait` when waiting for it fails, `kThread`
//   when a reader or waiter thread cannot be created, `kInterrupted` (described as "the run was
//   interrupted") after interrupt_runs. Each carries the operating system's description of the
//   error; when the program itself cannot be started the description names it first
//   ("<program>: <description>"). A non-zero exit code or a time-out is not a failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace zell::runner {

inline constexpr std::chrono::milliseconds kOutputGrace{500};

// Bytes each stream keeps by default.
inline constexpr std::size_t kDefaultCaptureLimit = std::size_t{16} << 20;

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env_overrides;
  std::optional<std::chrono::milliseconds> timeout;
  std::size_t capture_limit = kDefaultCaptureLimit;  // per stream
  // Inherited variables the child does not get (overrides still apply).
  std::vector<std::string> env_removals = {};
  // Where the child starts; empty: the caller's current directory.
  std::filesystem::path working_directory = {};
};

// The description of a working directory the child cannot enter, `reason` the system's.
std::string working_directory_error(const std::filesystem::path& dir, const std::string& reason);

// How a child ended that did not exit of its own accord.
struct AbnormalEnd {
  enum class Kind { signal, exception_status };
  Kind kind = Kind::signal;
  std::uint32_t code = 0;  // the signal number, or the Windows status (0xC0000005, ...)
};

// A process that was still running when its run ended (and was ended by the runner).
struct LeftProcess {
  std::string name;      // its command name ("?" when it could not be read), as the system has it
  bool escaped = false;  // it had left the run's process group (POSIX)
  bool operator==(const LeftProcess&) const = default;
};

// "signal 11 (SIGSEGV)", "status 0xC0000005 (access violation)".
std::string describe(const AbnormalEnd& end);

// The crash signal an exit status stands for when a wrapper script reports it: 128 plus SIGSEGV,
// SIGABRT, SIGBUS, SIGILL or SIGFPE (this system's numbers; 139 for SIGSEGV on Linux), which a
// shell exits with when the program it ran died by that signal. None for any other status.
std::optional<std::uint32_t> crash_signal_behind_status(int exit_code);

struct ProcessOutput {
  int exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool timed_out = false;
  std::uint64_t stdout_dropped = 0;  // bytes read beyond what the stream kept
  std::uint64_t stderr_dropped = 0;
  std::optional<AbnormalEnd> abnormal_end;
  bool stdout_cut = false;  // the stream's end was not reached
  bool stderr_cut = false;
  std::vector<LeftProcess> left_running;  // see "End of a run"
};

enum class ProcessErrorKind { kStart, kWait, kThread, kInterrupted };

// The description of a kInterrupted error.
inline constexpr const char* kInterruptedDescription = "the run was interrupted";

struct ProcessError {
  ProcessErrorKind kind = ProcessErrorKind::kStart;
  std::string description;
};

// Either the value of a finished operation or the error that stopped it.
template <class T>
using Expected = base::Expected<T, ProcessError>;

// Runs `spec` to its end; see the contract above.
Expected<ProcessOutput> run(const ProcessSpec& spec);

}  // namespace zell::runner
