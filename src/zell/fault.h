// Deliberate faults, for proving that the handoff suite catches each wrong behaviour it exists
// to catch (tests/mutation). A faulty build links `fault_select.cpp`, compiled with
// -DZELL_FAULT=<name>, in place of `fault_none.cpp`; the ordinary `zell` links `fault_none.cpp`,
// so there `active_fault` is Fault::none and every branch that asks for a fault is never taken.
// The value is fixed when the program is linked: no argument or variable can change it.
#pragma once

namespace zell::tool {

enum class Fault {
  none,
  // The plugin manifest and forwarding to an installed copy.
  forward_without_manifest,       // forwards (to itself) when there is no manifest at all
  malformed_manifest_word,        // says "trampoline" on stderr when the manifest is not JSON
  list_fails_on_malformed,        // gives up with exit 1 when the manifest is not JSON
  forward_to_itself,              // forwards although the installed copy is the running file
  list_without_hint,              // `list` with nothing to show prints no hint
  forward_without_marker,         // forwards silently
  forward_marker_on_stdout,       // the forwarding marker goes to stdout
  forward_marker_without_target,  // the forwarding marker does not name the target
  forward_marker_names_file_only, // the marker names the target by its file name alone (which
                                  // the contract allows: the suite must pass)
  forward_despite_guard,          // KIV_TRAMPOLINE_GUARD does not stop forwarding
  forwarded_whoami_exit_2,        // `whoami` (the forwarded run) fails with 2 instead of 1
  // A handoff child's poll.
  child_defers_with_0,            // the deferring child exits 0 instead of 42
  child_bubble_and_relay,         // the deferring child also prints the stdio-relay marker
  child_keeps_duplicate_guard,    // a handoff child is not exempt from the duplicate guard
  child_wipes_inbox,              // a handoff child empties the inbox without --setup
  no_duplicate_guard,             // the duplicate-listener guard never fires
  // A psyche poll under the wrapper.
  wrapper_defers_with_42,         // defers with the handoff child's 42 instead of 2
  wrapper_defer_marker_on_stdout, // the defer marker goes to stdout
  pulse_trigger_on_stderr,        // PULSE_TRIGGER goes to stderr
  wrapper_defer_marker_without_handoff,  // prints the defer marker with no handoff pending
  // `live start` and the psyche perch.
  psyche_perch_flat,              // the psyche perch is laid out flat beside the agent
  psyche_perch_both_places,       // ... laid out nested and flat
  legacy_psyche_copied,           // the legacy perch is copied to the nested place, not moved
  legacy_psyche_deleted_first,    // the legacy perch is deleted before it is moved
  legacy_psyche_dir_left_empty,   // an empty directory stays at the legacy place
  legacy_psyche_replaced_fresh,   // the legacy perch is deleted and a fresh nested one laid out
  // The plugin manifest, once more.
  other_plugin_record_taken,      // without a kiv@tesmo record, another plugin's is taken
  forward_without_executable,     // forwards to the install directory without checking that
                                  // the executable is there
  // Paths the tool's own tests cover (tests/unit), where no scenario looks.
  forward_without_guard,          // the forwarded run does not get KIV_TRAMPOLINE_GUARD=1
  wrapper_poll_forwarded,         // an unguarded wrapped --psyche poll is forwarded, not deferred
  relay_without_child_switch,     // the chain root's child does not get ZELL_HANDOFF_CHILD=1
  relay_keeps_inbox_on_setup,     // the chain root relays --setup without emptying the inbox
  relay_exits_0,                  // the chain root ends 0 whatever its child's exit status
  inbox_delivers_tmp,             // a half-written "*.tmp" message is delivered
  inbox_newest_first,             // messages are delivered newest first
  switch_any_value_on,            // a switch set to any value but "" counts as on ("0" too)
  offline_after_takeover,         // the perch is marked offline on exit though another owns it
  empty_install_path_accepted,    // an empty installPath is looked up in the current directory
  undelivered_message_removed,    // poll removes a message whose event line could not be written
  // Runs that end as a crashed program ends (SIGSEGV; the access violation status on Windows).
  live_start_crashes,             // `live start` does its work, then crashes
  child_poll_crashes,             // a handoff child's poll without the guard crashes at once
  // The guard ignored where a check that reads only the kept output would not see it.
  forward_despite_guard_past_capture_bound,  // `--help` with the guard set writes 17 MiB of
                                             // blanks on stderr, then forwards all the same
  delivery_without_claim,         // poll delivers a message where it is and removes it by its
                                  // path afterwards, without claiming it first
  abandoned_claims_kept,          // messages claimed by a poll that died are never put back
  lost_perch_unnoticed,           // a poll whose perch was removed or replaced goes on listening
  // Forwards that are claimed but not made, or made with less than the run had.
  forward_claimed_not_made,       // prints the forwarding marker, then does the work itself
  forward_drops_empty_arguments,  // the forwarded run gets the arguments less the empty ones
  forward_exit_status_flattened,  // the caller gets 0 or 1 for the forwarded run's exit status
  forward_despite_guard_but_help, // the guard stops forwarding for `--help` alone
  forward_after_parsing,          // a command line this copy does not know is refused before
                                  // it is forwarded
};

extern const Fault active_fault;

inline bool fault_is(Fault f) noexcept { return active_fault == f; }

}  // namespace zell::tool
