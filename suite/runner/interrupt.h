// Stopping a whole run from outside its scenarios: what the harness calls when the user
// interrupts it (Ctrl-C, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break or console close on Windows).
//
// The process runner and the temporary directories register what they own while it is alive,
// so an interrupt can reach every child process and every directory of the run, whichever
// scenario thread owns it.
#pragma once

namespace zell::runner {

// Stops every child process that a run has started and not yet collected, together with its
// descendants (its process group on POSIX, its job object on Windows), and makes every later
// run fail at once as interrupted instead of starting a child. Returns at once; the runs that
// were waiting return to their callers. Safe to call from any thread, more than once; not from
// a signal handler.
void interrupt_runs() noexcept;

// Whether interrupt_runs has been called in this process.
bool runs_interrupted() noexcept;

// Removes every temporary directory that is still alive, with everything in it, ignoring
// errors, and every one whose owner could not remove it for want of descriptors or memory; for
// the last moment before the process exits, without unwinding or once every owner has ended
// (when whatever held the descriptors has let them go). From then on TempDir::create refuses to
// make new ones. Safe to call from any thread; not from a signal handler.
void remove_live_temp_dirs() noexcept;

}  // namespace zell::runner
