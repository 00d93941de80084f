// What the removal of a temporary directory could not settle quietly: what could not be removed.
// Kept for the thread it happened on, which is the scenario's, so that the harness can report it
// with that scenario once its body has ended. (What a run left running comes with the run:
// ProcessOutput::left_running.)
#pragma once

#include <string>
#include <vector>

namespace zell::runner {

struct CleanupNotes {
  // What a temporary directory's owner could not remove: the path and the system's reason.
  std::vector<std::string> unremoved;

  bool empty() const noexcept { return unremoved.empty(); }
};

// The notes this thread has made since the last call, which starts them afresh.
CleanupNotes take_cleanup_notes();

namespace detail {

void note_unremoved(const std::string& what) noexcept;

}  // namespace detail

}  // namespace zell::runner
