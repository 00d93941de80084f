// Finding the processes a run started wherever they went: internal to the POSIX runner.
//
// Every child gets one more variable, kRunMarkVariable, whose value names the suite process and
// the run ("<suite mark>.<run number>"); what the child starts inherits it, also a process that
// leaves the run's process group (setsid, setpgid, a double fork). On Linux the runner looks
// the mark up in /proc/<pid>/environ:
//   - when a run ends, every process that still carries its mark is ended and named
//     (end_marked_processes);
//   - a guardian process, started with the first run, waits for the suite to end however it ends
//     (SIGKILL and the OOM killer included) and then ends every process that carries one of the
//     suite's marks (start_guardian).
// A process that replaces its environment when it execs a program loses the mark and is not found.
// Elsewhere (no /proc) the mark is set and nothing looks it up.
#pragma once

#include <string>
#include <vector>

namespace zell::runner::detail {

inline constexpr const char* kRunMarkVariable = "ZELL_SUITE_RUN";

// The mark of a new run, unique to this suite process and this run.
std::string next_run_mark();

// Ends (SIGKILL) every process other than this one whose environment holds kRunMarkVariable set
// to `mark`, also those they start meanwhile, except those of process group `group` (which the
// caller ends by its group); returns the command names of those it ended, one a process. Linux
// only; elsewhere answers none.
std::vector<std::string> end_marked_processes(const std::string& mark, long group) noexcept;

// The command names of the live processes of process group `group` other than `leader` (the
// run's child, exited and not yet reaped), one a process; zombies do not count. Linux only;
// elsewhere answers none.
std::vector<std::string> group_members(long group, long leader) noexcept;

// Starts, once for the process, the guardian described above. Linux only; elsewhere nothing.
void start_guardian() noexcept;

}  // namespace zell::runner::detail
