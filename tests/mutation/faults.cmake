# The faults of the mutation proof and what catches each: the one table of them.
#
# zell_mutation_fault(<fault> <scenario> <text> [<scenario> <text>]...)
#   <fault>     the name of its patch, tests/mutation/faults/<fault>.patch
#   <scenario>  a scenario that must fail with the faulty tool; all others must pass
#   <text>      a piece of that scenario's failure message (ASCII, no ';'; write \\n, which
#               CMake reads as a backslash and "n", for a line end)
#
# zell_mutation_fault(<fault> [<scenario> <text>]... TESTS <program> <case> <text> [...]...)
#   where the contract leaves a behaviour to the tool, its own tests catch the fault instead:
#   <program>   zell_tool_tests or zell_binary_tests, built once more against the faulty tool
#   <case>      a GoogleTest case of it ("Suite.Name", with the "Prefix/" and "/row" of a table)
#               that must fail; every other case of that program must pass
#   <text>      a piece of one of that case's failure messages
#   With TESTS and no scenario the whole suite must pass.
#
# zell_mutation_fault(<fault> SURVIVES <reason>)
#   a known gap: no scenario catches <fault> on this platform, so the suite must pass as a whole
#   (and the test fails once a scenario does catch it, so that the table is brought up to date)

# Pass-through: no installed copy to forward to.
zell_mutation_fault(forward_without_manifest
  handoff_none_when_manifest_missing_passes_through
  "no trampoline output expected with missing manifest")
zell_mutation_fault(malformed_manifest_word
  handoff_none_when_manifest_malformed_passes_through
  "malformed manifest must not produce trampoline output")
zell_mutation_fault(list_fails_on_malformed
  handoff_none_when_manifest_malformed_passes_through
  "assertion `left == right` failed\\n  left: 1\\n right: 0")
zell_mutation_fault(forward_to_itself
  handoff_none_when_installpath_points_to_same_binary
  "HANDOFF marker must not appear when target == current_exe")
zell_mutation_fault(list_without_hint
  handoff_none_when_manifest_missing_passes_through
  "expected LIST-05 hint in stderr")
zell_mutation_fault(other_plugin_record_taken
  handoff_none_when_kiv_tesmo_missing
  "no HANDOFF marker expected with missing kiv@tesmo")
# The forwarded start fails (no executable there), so `list` ends 1 before the marker check.
zell_mutation_fault(forward_without_executable
  handoff_none_when_installpath_has_no_binary
  "assertion `left == right` failed\\n  left: 1\\n right: 0")

# Trampoline: forwarding to the installed copy, and its guard.
zell_mutation_fault(forward_without_marker
  trampoline_forwards_to_new_binary
  "expected 'HANDOFF: trampoline ->' marker proving exec happened")
zell_mutation_fault(forward_marker_on_stdout
  trampoline_forwards_to_new_binary
  "expected 'HANDOFF: trampoline ->' marker proving exec happened")
zell_mutation_fault(forward_marker_without_target
  trampoline_forwards_to_new_binary
  "HANDOFF marker should reference binary_b's path")
# Not a fault: the marker may name the installed copy by its file name or its directory, either
# one, so a check that demands more of it fails here.
zell_mutation_fault(forward_marker_names_file_only SURVIVES
  "the marker may name the installed copy by its file name alone")
zell_mutation_fault(forward_despite_guard
  trampoline_guard_breaks_infinite_loop
  "HANDOFF marker must not appear when guard is set")
zell_mutation_fault(forwarded_whoami_exit_2
  trampoline_forwards_to_new_binary
  "exit code 2 unexpected")
# What only the installed copy can show: the forwarding witness records each start it gets.
zell_mutation_fault(forward_claimed_not_made
  trampoline_forwards_to_new_binary
  "whoami` did not start the installed copy: the witness installed there recorded no start")
zell_mutation_fault(forward_drops_empty_arguments
  trampoline_forwards_to_new_binary
  "forwarded the arguments")
zell_mutation_fault(forward_exit_status_flattened
  trampoline_forwards_to_new_binary
  "exited with 1 where the installed copy it forwarded to exited with 7")
zell_mutation_fault(forward_despite_guard_but_help
  trampoline_guard_breaks_infinite_loop
  "whoami` with KIV_TRAMPOLINE_GUARD=1 forwarded to the installed copy although the guard was set")
zell_mutation_fault(forward_after_parsing
  trampoline_forwards_to_new_binary
  " frobnicate-2099 --not-yet-an-option=on")

# Handoff child.
zell_mutation_fault(child_defers_with_0
  handoff_child_defers_via_sentinel_exit_code
  "Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code=0")
zell_mutation_fault(child_bubble_and_relay
  handoff_child_defers_via_sentinel_exit_code
  "Fix D: stderr MUST NOT contain stdio-relay 'HANDOFF:fix-d-defer-test target='")
zell_mutation_fault(child_keeps_duplicate_guard
  handoff_child_env_bypasses_duplicate_guard
  "with ZELL_HANDOFF_CHILD=1, DUPLICATE must NOT appear"
  handoff_child_does_not_wipe_inbox
  "bypass may have failed")
zell_mutation_fault(child_wipes_inbox
  handoff_child_does_not_wipe_inbox
  "must survive handoff child spawn (no --setup in argv)")
zell_mutation_fault(no_duplicate_guard
  handoff_child_env_bypasses_duplicate_guard
  "control run must emit DUPLICATE (validates guard works)")

# Wrapper environment.
zell_mutation_fault(wrapper_defers_with_42
  under_wrapper_env_causes_exit_2_and_defer_tag
  "exit code must be 2 for HANDOFF_DEFER")
zell_mutation_fault(wrapper_defer_marker_on_stdout
  under_wrapper_env_causes_exit_2_and_defer_tag
  "stderr must contain 'HANDOFF_DEFER:under-wrap-defer-test'")
zell_mutation_fault(pulse_trigger_on_stderr
  under_wrapper_env_without_handoff_polls_normally
  "stdout must contain PULSE_TRIGGER")
zell_mutation_fault(wrapper_defer_marker_without_handoff
  under_wrapper_env_without_handoff_polls_normally
  "stderr must NOT contain HANDOFF_DEFER when no handoff is pending")

# Perch layout of `live start`.
zell_mutation_fault(psyche_perch_flat
  nested_psyche_layout
  "expected nested psyche ready file at"
  psyche_relocate_on_start
  "expected migrated info.json at nested path")
zell_mutation_fault(psyche_perch_both_places
  nested_psyche_layout
  "legacy flat psyche path must NOT exist for a fresh start"
  psyche_relocate_on_start
  "legacy flat psyche perch should have been removed after relocate")
zell_mutation_fault(legacy_psyche_copied
  psyche_relocate_on_start
  "legacy flat psyche perch should have been removed after relocate")
zell_mutation_fault(legacy_psyche_deleted_first
  psyche_relocate_on_start
  "expected migrated info.json at nested path")
zell_mutation_fault(legacy_psyche_dir_left_empty
  psyche_relocate_on_start
  "legacy flat psyche perch should have been removed after relocate")
zell_mutation_fault(legacy_psyche_replaced_fresh
  psyche_relocate_on_start
  "expected the legacy perch's message moved to")

# The tool's own paths that the contract leaves to it: its own tests catch these.
set(binary_row "Table/ZellBinary.AnswersWithTheExpectedExitCodeAndMarkers")
zell_mutation_fault(forward_without_guard
  trampoline_forwards_to_new_binary
  "whoami` forwarded KIV_TRAMPOLINE_GUARD unset instead of \"1\" (without the guard two installed copies can forward to each other for ever)"
  TESTS
  zell_binary_tests ${binary_row}/forwarded_run_carries_the_guard
  "KIV_TRAMPOLINE_GUARD=1\\n in stdout"
  zell_binary_tests ${binary_row}/guard_set_to_0_does_not_stop_forwarding
  "KIV_TRAMPOLINE_GUARD=1\\n in stdout")
zell_mutation_fault(wrapper_poll_forwarded TESTS
  zell_binary_tests ${binary_row}/unguarded_wrapped_psyche_poll_defers_itself
  "HANDOFF_DEFER:wrap in stderr")
# Every row in which a guarded poll becomes the chain root and relays to the stand-in.
set(relaying_rows chain_root_relays_to_a_handoff_child_and_ends_with_its_status
                  chain_root_setup_empties_the_inbox_before_relaying
                  chain_root_without_setup_leaves_the_inbox_to_the_child
                  handoff_child_set_to_yes_is_a_chain_root)
if(NOT WIN32)
  list(APPEND relaying_rows relay_waits_for_a_copy_still_being_written)  # a row for POSIX only
endif()
set(catchers "")
foreach(row IN LISTS relaying_rows)
  list(APPEND catchers zell_binary_tests ${binary_row}/${row} "ZELL_HANDOFF_CHILD=1\\n in stdout")
endforeach()
# The installed copy of the reference tool, started as the chain root's child without the
# switch, is refused by the duplicate-listener guard that the chain root holds.
zell_mutation_fault(relay_without_child_switch TESTS ${catchers}
  zell_binary_tests ${binary_row}/guarded_chain_root_relays
  "DUPLICATE: perch root is already polled")
zell_mutation_fault(relay_keeps_inbox_on_setup TESTS
  zell_binary_tests ${binary_row}/chain_root_setup_empties_the_inbox_before_relaying
  "the stale message is still in the inbox")
set(catchers "")
foreach(row IN LISTS relaying_rows ITEMS wrapper_set_to_0_does_not_defer)
  list(APPEND catchers zell_binary_tests ${binary_row}/${row}
                       "out.exit_code\\n    Which is: 0\\n  row.exit_code\\n    Which is: 7")
endforeach()
if(NOT WIN32)
  # A relayed child that a signal ended (a row for POSIX only).
  list(APPEND catchers
    zell_binary_tests ${binary_row}/relay_ends_with_128_plus_the_signal_that_ended_the_child
    "out.exit_code\\n    Which is: 0\\n  row.exit_code\\n    Which is: 143")
endif()
zell_mutation_fault(relay_exits_0 TESTS ${catchers})
zell_mutation_fault(inbox_delivers_tmp TESTS
  zell_tool_tests Poll.DeliversOldestFirstAndSkipsWorkInProgress
  "half-written and hidden files stay where they are")
zell_mutation_fault(inbox_newest_first TESTS
  zell_tool_tests Poll.DeliversOldestFirstAndSkipsWorkInProgress
  "the older message first, though its name sorts last"
  zell_tool_tests PollInbox.AMessageThatCannotBeClaimedOrPutBackIsToldOnce
  "the second is taken by another process before its claim")
zell_mutation_fault(switch_any_value_on TESTS
  zell_binary_tests ${binary_row}/guard_set_to_0_does_not_stop_forwarding
  "out.exit_code\\n    Which is:"
  zell_binary_tests ${binary_row}/handoff_child_set_to_yes_is_a_chain_root
  "out.exit_code\\n    Which is:"
  zell_binary_tests ${binary_row}/wrapper_set_to_0_does_not_defer
  "out.exit_code\\n    Which is:")
zell_mutation_fault(offline_after_takeover TESTS
  zell_tool_tests Poll.LeavesAPerchThatAHandoffChildTookOverOnline
  "the new owner's perch was marked offline")
zell_mutation_fault(empty_install_path_accepted TESTS
  zell_tool_tests Manifests/PendingHandoff.NeedsAnotherInstalledCopyOfTheExecutable/empty_path
  "got.has_value()\\n    Which is: true")
zell_mutation_fault(undelivered_message_removed TESTS
  zell_tool_tests Poll.AMessageWhoseEventLineCannotBeWrittenStaysInTheInbox
  "the undelivered message was removed")

# Runs that crash: whatever they did first, a crash is no pass.
if(WIN32)
  set(_crashed "ended by status 0xC0000005 (access violation) instead of exiting")
else()
  set(_crashed "ended by signal 11 (SIGSEGV) instead of exiting")
endif()
zell_mutation_fault(live_start_crashes
  nested_psyche_layout "${_crashed}"
  psyche_relocate_on_start "${_crashed}")
zell_mutation_fault(child_poll_crashes
  handoff_child_env_bypasses_duplicate_guard "${_crashed}"
  handoff_child_does_not_wipe_inbox "${_crashed}")
# The forwarding marker past the capture bound: stderr cannot show that it is absent.
zell_mutation_fault(forward_despite_guard_past_capture_bound
  trampoline_guard_breaks_infinite_loop
  "\\n(stderr passed the capture bound: the run wrote ")

# Delivery by claiming, which only the tool's own tests see.
zell_mutation_fault(delivery_without_claim TESTS
  zell_tool_tests PollInbox.EachMessageIsDeliveredOnceAsItWasWritten
  "same name written anew while the event line is written"
  zell_tool_tests PollInbox.AMessageThatCannotBeClaimedOrPutBackIsToldOnce
  "zell poll: message b.msg cannot be read")
zell_mutation_fault(abandoned_claims_kept TESTS
  zell_tool_tests PollInbox.MessagesClaimedByAPollThatDiedAreDeliveredByTheNext
  "the abandoned claim was not put back")
if(WIN32)
  # The test that catches it removes a running poll's perch, which Windows (and wine) refuses
  # while the poll holds its lock file open: it skips there.
  zell_mutation_fault(lost_perch_unnoticed SURVIVES
    "a running poll's perch cannot be removed on Windows, so the test that catches it skips")
else()
  zell_mutation_fault(lost_perch_unnoticed TESTS
    zell_tool_tests Poll.StopsListeningWhenItsPerchIsRemovedOrReplaced
    "the poll went on listening on a perch that is no longer its own")
endif()
