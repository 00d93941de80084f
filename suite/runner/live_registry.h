// What the process runner and the temporary directories register while it is alive, so that
// interrupt_runs and remove_live_temp_dirs (runner/interrupt.h) can reach it from any thread.
// Internal to the runner.
#pragma once

#include <filesystem>

namespace zell::runner::detail {

// One running child's group: what interrupt_runs stops. Lives on the runner's stack from just
// after the child starts until just before it is reaped, linked into the registry in between.
struct LiveChild {
#ifdef _WIN32
  void* handle = nullptr;  // the job object, or the process where the system refused a job
  bool is_job = false;
#else
  int group = 0;  // the process group id: the child's pid, which stays reserved until reaped
#endif
  bool interrupted = false;  // set, under the registry's lock, when interrupt_runs stopped it
  LiveChild* prev = nullptr;
  LiveChild* next = nullptr;
};

// Stops every process of the child's group (SIGKILL to the group; TerminateJobObject or
// TerminateProcess). Errors are ignored: a group that is gone already needs nothing.
void stop_child(const LiveChild& child) noexcept;

// Links `child` into the registry. When runs have been interrupted already it registers
// nothing and answers false: the caller then stops the child itself and reports the run as
// interrupted.
bool register_child(LiveChild& child) noexcept;

// Unlinks `child`; answers whether interrupt_runs stopped it while it was registered.
bool unregister_child(LiveChild& child) noexcept;

// Records a temporary directory that exists now. Answers false, recording nothing, once
// remove_live_temp_dirs has run (the caller then removes the directory it has just made).
// Throws std::bad_alloc.
bool register_temp_dir(const std::filesystem::path& path);

// Removes `path` with everything in it, ignoring errors, and forgets it; a directory that
// remove_live_temp_dirs has removed already is left alone. One that could not be removed for
// want of descriptors or memory (after a second of attempts) stays registered, so that
// remove_live_temp_dirs tries again.
void remove_temp_dir(const std::filesystem::path& path) noexcept;

// Forgets `path` without removing it; answers false when remove_live_temp_dirs has removed it
// already (the process is being interrupted).
bool forget_temp_dir(const std::filesystem::path& path) noexcept;

}  // namespace zell::runner::detail
