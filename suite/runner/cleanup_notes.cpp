#include "runner/cleanup_notes.h"

#include <utility>

namespace zell::runner {

namespace {

thread_local CleanupNotes notes;

}  // namespace

CleanupNotes take_cleanup_notes() { return std::exchange(notes, {}); }

namespace detail {

void note_ended_processes(const std::vector<std::string>& names) noexcept {
  try {
    notes.ended_processes.insert(notes.ended_processes.end(), names.begin(), names.end());
  } catch (...) {
    // No memory for the note: the processes have been ended all the same.
  }
}

void note_unremoved(const std::string& what) noexcept {
  try {
    notes.unremoved.push_back(what);
  } catch (...) {
    // No memory for the note; the path was named on standard error already.
  }
}

}  // namespace detail

}  // namespace zell::runner
