// What the end of a run or the removal of a temporary directory could not settle quietly: the
// processes a run left behind (ended by the runner), and what could not be removed. Kept for the
// thread it happened on, which is the scenario's, so that the harness can report it with that
// scenario once its body has ended.
#pragma once

#include <string>
#include <vector>

namespace zell::runner {

struct CleanupNotes {
  // The command names of processes that left a run's process group and were ended when the run
  // ended, one entry a process.
  std::vector<std::string> ended_processes;
  // What a temporary directory's owner could not remove: the path and the system's reason.
  std::vector<std::string> unremoved;

  bool empty() const noexcept { return ended_processes.empty() && unremoved.empty(); }
};

// The notes this thread has made since the last call, which starts them afresh.
CleanupNotes take_cleanup_notes();

namespace detail {

void note_ended_processes(const std::vector<std::string>& names) noexcept;
void note_unremoved(const std::string& what) noexcept;

}  // namespace detail

}  // namespace zell::runner
