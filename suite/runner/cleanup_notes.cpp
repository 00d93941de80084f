#include "runner/cleanup_notes.h"

#include <memory>
#include <utility>

namespace zell::runner {

namespace {

// A plain pointer, not an object with a destructor: thread_local objects that have one are
// destroyed unreliably at thread exit by some runtimes (mingw-w64's). Made on the first note,
// and let go by take_cleanup_notes.
thread_local CleanupNotes* notes = nullptr;

CleanupNotes& own_notes() {
  if (notes == nullptr) notes = new CleanupNotes();
  return *notes;
}

}  // namespace

CleanupNotes take_cleanup_notes() {
  std::unique_ptr<CleanupNotes> taken(std::exchange(notes, nullptr));
  return taken ? std::move(*taken) : CleanupNotes{};
}

namespace detail {

void note_ended_processes(const std::vector<std::string>& names) noexcept {
  try {
    CleanupNotes& own = own_notes();
    own.ended_processes.insert(own.ended_processes.end(), names.begin(), names.end());
  } catch (...) {
    // No memory for the note: the processes have been ended all the same.
  }
}

void note_unremoved(const std::string& what) noexcept {
  try {
    own_notes().unremoved.push_back(what);
  } catch (...) {
    // No memory for the note; the path was named on standard error already.
  }
}

}  // namespace detail

}  // namespace zell::runner
