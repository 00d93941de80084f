#include "runner/cleanup_notes.h"

#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace zell::runner {

namespace {

// Each thread's notes, by its id, in one table that lives as long as the process (it is never
// destroyed: a thread may note something while the process exits). Not a thread_local object:
// those with a destructor are destroyed unreliably at thread exit by some runtimes (mingw-w64's),
// and a plain thread_local pointer loses what a thread that never takes its notes made.
struct NoteTable {
  std::mutex mutex;
  std::unordered_map<std::thread::id, CleanupNotes> by_thread;
};

NoteTable& table() {
  static NoteTable* const shared = new NoteTable();
  return *shared;
}

template <class Change>
void note(Change change) noexcept {
  try {
    NoteTable& notes = table();
    const std::lock_guard lock(notes.mutex);
    change(notes.by_thread[std::this_thread::get_id()]);
  } catch (...) {
    // No memory for the note: what it tells has been done (or named) all the same.
  }
}

}  // namespace

CleanupNotes take_cleanup_notes() {
  NoteTable& notes = table();
  const std::lock_guard lock(notes.mutex);
  const auto found = notes.by_thread.find(std::this_thread::get_id());
  if (found == notes.by_thread.end()) return {};
  CleanupNotes taken = std::move(found->second);
  notes.by_thread.erase(found);
  return taken;
}

namespace detail {

void note_unremoved(const std::string& what) noexcept {
  note([&](CleanupNotes& own) { own.unremoved.push_back(what); });
}

}  // namespace detail

}  // namespace zell::runner
