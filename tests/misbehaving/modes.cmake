# What the suite must say of each misbehaviour of the stand-in (misbehaving_zell.cpp):
#
# zell_misbehaving_mode(<mode> <scenario> <text> [<scenario> <text>]... [LOG_LACKS <text>...])
#   the scenarios that must fail, each with a piece of its message (ASCII, no ';'); every other
#   scenario must pass and the ignored one stay ignored. With LOG_LACKS the run also writes a
#   --logfile, which must hold the report of standard output and none of the texts.
#
# The stand-in is not the executable the reference tool finds as its own installed copy, so
# handoff_none_when_installpath_points_to_same_binary fails in every mode where the runs get
# that far, as it fails for any wrapper of the tool (see the README).

set(exe "zell${CMAKE_EXECUTABLE_SUFFIX}")
if(WIN32)
  set(crash "status 0xC0000005 (access violation) instead of exiting: a run that crashes never passes")
else()
  set(crash "signal 11 (SIGSEGV) instead of exiting: a run that crashes never passes")
endif()
set(same_binary handoff_none_when_installpath_points_to_same_binary
    "HANDOFF marker must not appear when target == current_exe")
set(past_bound "\\n(stderr passed the capture bound: the run wrote ")

# Every command does its work and then crashes: every scenario that runs the tool fails on its
# first run.
zell_misbehaving_mode(crash-after-every-command
  handoff_none_when_manifest_missing_passes_through "`${exe} list` ended by ${crash}"
  handoff_none_when_manifest_malformed_passes_through "`${exe} list` ended by ${crash}"
  handoff_none_when_kiv_tesmo_missing "`${exe} list` ended by ${crash}"
  handoff_none_when_installpath_has_no_binary "`${exe} list` ended by ${crash}"
  handoff_none_when_installpath_points_to_same_binary "`${exe} list` ended by ${crash}"
  trampoline_forwards_to_new_binary
  "`${exe} whoami` ended by ${crash}\\nthe scenario expected: the handoff marker naming the installed copy"
  trampoline_guard_breaks_infinite_loop
  "`${exe} --help` with KIV_TRAMPOLINE_GUARD=1 ended by ${crash}"
  handoff_child_env_bypasses_duplicate_guard
  "`${exe} poll dup-bypass-test listen --once --pulse-interval 2` ended by ${crash}"
  handoff_child_does_not_wipe_inbox
  "`${exe} poll inbox-preserve-test listen --once --pulse-interval 2` with ZELL_HANDOFF_CHILD=1 ended by ${crash}\\nthe scenario expected: a poll that leaves the inbox alone and does not exit 1"
  handoff_child_defers_via_sentinel_exit_code
  "with ZELL_HANDOFF_CHILD=1, KIV_TRAMPOLINE_GUARD=1 ended by ${crash}"
  under_wrapper_env_causes_exit_2_and_defer_tag
  "with ZELL_UNDER_WRAPPER=1, KIV_TRAMPOLINE_GUARD=1 ended by ${crash}"
  under_wrapper_env_without_handoff_polls_normally
  "`${exe} poll under-wrap-no-handoff-test listen --once --psyche --pulse-interval 2` with ZELL_UNDER_WRAPPER=1 ended by ${crash}"
  nested_psyche_layout "`${exe} live start phase25nestp` ended by ${crash}"
  psyche_relocate_on_start "`${exe} live start phase25relo` ended by ${crash}")

# `live start` does its work, then crashes: the layout it left is right, but the run that made it
# failed.
zell_misbehaving_mode(crash-after-live-start
  ${same_binary}
  nested_psyche_layout
  "`${exe} live start phase25nestp` ended by ${crash}\\nthe scenario expected: exit code 0, with the agent's psyche perch nested under its own perch"
  psyche_relocate_on_start "`${exe} live start phase25relo` ended by ${crash}")

# `live start` does its work, then says it failed: a layout is no success the tool did not claim.
zell_misbehaving_mode(fails-after-live-start
  ${same_binary}
  nested_psyche_layout "`live start` must succeed as well as lay out the perch"
  psyche_relocate_on_start "`live start` must succeed as well as lay out the perch")

# `live start` does its work and does not end: its time-out says so, naming the run.
zell_misbehaving_mode(hangs-after-live-start
  ${same_binary}
  nested_psyche_layout
  "`${exe} live start phase25nestp` timed out after 30 s and was terminated\\nthe scenario expected: exit code 0"
  # The transcript's line for the run says how it ended too.
  psyche_relocate_on_start
  "runs of the CLI under test, in order:\\n1. `${exe} live start phase25relo`\\n   ended at its time-out of 30 s, after ")

# A handoff child's poll crashes at once and does nothing: it neither refuses nor touches the inbox.
zell_misbehaving_mode(child-poll-crashes
  ${same_binary}
  handoff_child_env_bypasses_duplicate_guard
  "`${exe} poll dup-bypass-test listen --once --pulse-interval 2` with ZELL_HANDOFF_CHILD=1 ended by ${crash}\\nthe scenario expected: a poll exempt from the duplicate-listener guard"
  handoff_child_does_not_wipe_inbox
  "`${exe} poll inbox-preserve-test listen --once --pulse-interval 2` with ZELL_HANDOFF_CHILD=1 ended by ${crash}")

# A handoff child's poll fails at once, silently: an exit 1 is the duplicate guard's, which a
# handoff child is exempt from.
zell_misbehaving_mode(child-poll-fails
  ${same_binary}
  handoff_child_env_bypasses_duplicate_guard
  "with bypass, exit must not be 1 (DUPLICATE)"
  handoff_child_does_not_wipe_inbox "bypass may have failed")

# A handoff child's poll applies the duplicate guard before anything else: a held perch is
# refused though the child is exempt, and the deferring child never gets to its handoff.
zell_misbehaving_mode(child-guard-first
  ${same_binary}
  handoff_child_env_bypasses_duplicate_guard "with ZELL_HANDOFF_CHILD=1, DUPLICATE must NOT appear"
  handoff_child_does_not_wipe_inbox "bypass may have failed"
  handoff_child_defers_via_sentinel_exit_code
  "handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code=1")

# The guard is ignored: the forwarding marker is there to be found...
zell_misbehaving_mode(ignores-guard
  ${same_binary}
  trampoline_guard_breaks_infinite_loop "HANDOFF marker must not appear when guard is set")
# ... and so it is when it lies past the capture bound, or straddles it: that part of stderr cannot
# be searched, so absence cannot be shown.
zell_misbehaving_mode(pads-then-ignores-guard
  ${same_binary}
  trampoline_guard_breaks_infinite_loop
  "${past_bound}")
zell_misbehaving_mode(pads-to-bound-then-ignores-guard
  ${same_binary}
  trampoline_guard_breaks_infinite_loop "${past_bound}")

# A forward that works, followed by the tool's word that it failed: the tool is taken at its word.
zell_misbehaving_mode(reports-failed-forward
  ${same_binary}
  trampoline_forwards_to_new_binary "trampoline should succeed, stderr: HANDOFF: trampoline -> ")
zell_misbehaving_mode(reports-failed-spawn
  ${same_binary}
  trampoline_forwards_to_new_binary "trampoline should succeed, stderr: HANDOFF: trampoline -> ")

# `--help` under the guard exits 0 but prints no help banner.
zell_misbehaving_mode(help-without-banner
  ${same_binary}
  trampoline_guard_breaks_infinite_loop "expected help banner, got stdout='Usage: zell <COMMAND>")

# Every run writes a passing result and a passing summary to whatever descriptors it was given
# beyond its standard streams: none reaches the report, since a run inherits no other descriptor
# of the suite (the log file above all).
zell_misbehaving_mode(forges-report
  ${same_binary}
  LOG_LACKS "forged_scenario" "\"passed\": 99")

# A forward claimed and not made: the marker names the installed copy, which never starts.
zell_misbehaving_mode(claims-forward
  ${same_binary}
  trampoline_forwards_to_new_binary
  "`${exe} whoami` did not start the installed copy: the witness installed there recorded no start")
# A forward whose standard output never reaches the caller.
zell_misbehaving_mode(swallows-forwarded-stdout
  ${same_binary}
  trampoline_forwards_to_new_binary
  "the installed copy's line \"witness stdout: whoami 0\" on its standard output did not reach standard output alone")

# A forward made twice: the installed copy runs once more after the first has answered.
zell_misbehaving_mode(forwards-twice
  ${same_binary}
  trampoline_forwards_to_new_binary
  "`${exe} whoami` started the installed copy 2 times, once expected:")
# A forward that loses one of the homes the suite set.
zell_misbehaving_mode(forwards-without-kiv-home
  ${same_binary}
  trampoline_forwards_to_new_binary
  "`${exe} whoami` forwarded KIV_HOME unset instead of ")
# Under the guard, `--help` helps and then claims a forward on standard output.
zell_misbehaving_mode(guarded-help-claims-forward
  ${same_binary}
  trampoline_guard_breaks_infinite_loop
  "with KIV_TRAMPOLINE_GUARD=1, `zell --help` said on stdout that it forwarded: ")

# The stand-in as the peer build, the reference tool as the CLI under test. A peer that relays a
# forwarded run's exit status wrongly is caught where it runs and forwards to the witness...
zell_misbehaving_mode(relays-wrong-exit PEER
  cross_version::peer1::trampoline_forwards_to_new_binary
  "running and the CLI under test installed: `${exe} frobnicate-2099 --not-yet-an-option=on")
# ... so is one that forwards without the guard...
zell_misbehaving_mode(forwards-without-guard PEER
  cross_version::peer1::trampoline_forwards_to_new_binary
  "running and the CLI under test installed: `${exe} whoami` forwarded KIV_TRAMPOLINE_GUARD unset")
# ... while one that only answers --version differently passes both ways, its forward of
# --version answered by the installed build...
zell_misbehaving_mode(other-version PEER)
# ... unless it answers --version itself where a forward is pending.
zell_misbehaving_mode(version-without-forward PEER
  cross_version::peer1::trampoline_forwards_to_new_binary
  "the run was not forwarded to the installed build")
# A peer that crashes on every command: as the installed copy it fails the forward made to it,
# as the running build every run it makes; each failure names the direction.
zell_misbehaving_mode(crash-after-every-command PEER
  cross_version::peer1::handoff_child_defers_via_sentinel_exit_code
  "running and the CLI under test installed: `${exe} poll fix-d-defer-test listen --once --pulse-interval 10` with ZELL_HANDOFF_CHILD=1, KIV_TRAMPOLINE_GUARD=1 ended by ${crash}"
  cross_version::peer1::trampoline_forwards_to_new_binary
  "with the CLI under test running and peer1 "
  cross_version::peer1::trampoline_guard_breaks_infinite_loop
  "running and the CLI under test installed: `${exe} --help` with KIV_TRAMPOLINE_GUARD=1 ended by ${crash}"
  cross_version::peer1::under_wrapper_env_causes_exit_2_and_defer_tag
  "running and the CLI under test installed: `${exe} poll under-wrap-defer-test listen --once --psyche --pulse-interval 5` with ZELL_UNDER_WRAPPER=1, KIV_TRAMPOLINE_GUARD=1 ended by ${crash}")

# Every run writes a file by a relative path: it lands in the run's sandbox home, where the run
# starts, and goes with it; the check finds nothing in the working directory it gave the suite.
zell_misbehaving_mode(writes-relative-file ${same_binary})

# A handoff child's poll does its work and exits 139, as a wrapper script reports a tool that died
# by SIGSEGV: a crash however it is told, which the checks that take any exit code but 1 would
# let by.
set(wrapped_crash "exited with 139, the status a wrapper script reports for a tool that died by signal 11 (SIGSEGV): a run that crashes never passes")
zell_misbehaving_mode(child-poll-wrapped-crash
  ${same_binary}
  handoff_child_env_bypasses_duplicate_guard
  "`${exe} poll dup-bypass-test listen --once --pulse-interval 2` with ZELL_HANDOFF_CHILD=1 ${wrapped_crash}\\nthe scenario expected: a poll exempt from the duplicate-listener guard"
  handoff_child_does_not_wipe_inbox
  "`${exe} poll inbox-preserve-test listen --once --pulse-interval 2` with ZELL_HANDOFF_CHILD=1 ${wrapped_crash}"
  handoff_child_defers_via_sentinel_exit_code
  "with ZELL_HANDOFF_CHILD=1, KIV_TRAMPOLINE_GUARD=1 ${wrapped_crash}")

# A handoff child's poll empties or rewrites the messages it was to leave alone: they still
# exist, but kept means kept whole.
zell_misbehaving_mode(child-empties-inbox
  ${same_binary}
  handoff_child_does_not_wipe_inbox
  "inbox/foo.msg must be kept whole by the handoff child: expected a regular file holding \"hello from foo\" (14 bytes), found a regular file holding \"\" (0 bytes)")
zell_misbehaving_mode(child-rewrites-inbox
  ${same_binary}
  handoff_child_does_not_wipe_inbox
  "found a regular file holding \"HELLO FROM FOO\" (14 bytes)")

# `live start` also leaves a flat psyche perch, without info.json: the flat perch must not exist
# at all (the relocation scenario's own check already sees it). The messages name the path, then
# what is there; the golden list holds them whole.
zell_misbehaving_mode(leaves-flat-psyche-perch
  ${same_binary}
  nested_psyche_layout "phase25nestp-psyche\" is a directory holding \"inbox\", \"ready\""
  psyche_relocate_on_start "legacy flat psyche perch should have been removed after relocate")

# Links and FIFOs: POSIX, where a tool makes them without privileges.
if(NOT WIN32)
  # The messages a handoff child leaves are links to files of the same bytes: no longer the
  # messages the scenario wrote.
  zell_misbehaving_mode(child-links-inbox
    ${same_binary}
    handoff_child_does_not_wipe_inbox
    "inbox/foo.msg must be kept whole by the handoff child: expected a regular file holding \"hello from foo\" (14 bytes), found a symbolic link to ")
  # The nested psyche perch is a link to a directory outside the home: the layout is wrong, and
  # the sandbox's removal (which never follows a link) would leave that directory behind.
  zell_misbehaving_mode(links-nested-perch-outside
    ${same_binary}
    nested_psyche_layout "nested/phase25nestp-psyche\" is a symbolic link to "
    psyche_relocate_on_start "nested/phase25relo-psyche\" is a symbolic link to ")
  # Where the moved message should be, a link to /dev/zero (read whole, it would exhaust memory)
  # or a FIFO (opened, it would wait for a writer for ever): named, never read.
  zell_misbehaving_mode(moved-message-to-dev-zero
    ${same_binary}
    psyche_relocate_on_start "phase25-relo-legacy.msg\" is a symbolic link to \"/dev/zero\"")
  zell_misbehaving_mode(moved-message-to-fifo
    ${same_binary}
    psyche_relocate_on_start "phase25-relo-legacy.msg\" is a FIFO")
endif()

# A psyche poll under a wrapper prints the pulse trigger at once: a pulse waits for its interval.
zell_misbehaving_mode(pulse-at-once
  ${same_binary}
  under_wrapper_env_without_handoff_polls_normally
  "before its pulse interval of 2 s had passed (a pulse waits at least 1.9 s)")

if(NOT WIN32)
  # A self-update in the `--version` probe: the probe runs a copy, so the file under test stays the
  # stand-in, which fails as a wrapper does.
  zell_misbehaving_mode(version-replaces-self OWN_COPY ${same_binary})
  # A self-update during a scenario's run: every later run tested another file, so the run fails as
  # a whole, naming it.
  zell_misbehaving_mode(list-rewrites-self OWN_COPY ${same_binary}
    RUN_ERROR "changed during the run")
endif()

if(NOT WIN32)
  # A handoff child's poll that leaves a process which empties the inbox a moment later: the
  # suite ends it before it does, but run for real every message would be lost. The run fails for
  # what it left running.
  zell_misbehaving_mode(child-poll-leaves-wiper
    ${same_binary}
    handoff_child_does_not_wipe_inbox
    "`${exe} poll inbox-preserve-test listen --once --pulse-interval 2` with ZELL_HANDOFF_CHILD=1 left 1 process(es) running after it exited: \"zell\" (escaped its process group)"
    handoff_child_env_bypasses_duplicate_guard
    "left 1 process(es) running after it exited: \"zell\" (escaped its process group)")
  # A process left in the run's own group fails the run the same way.
  set(left_sleeper "`${exe} list` left 1 process(es) running after it exited: \"sleeper\" (in its process group)")
  zell_misbehaving_mode(list-leaves-sleeper
    handoff_none_when_manifest_missing_passes_through "${left_sleeper}"
    handoff_none_when_manifest_malformed_passes_through "${left_sleeper}"
    handoff_none_when_kiv_tesmo_missing "${left_sleeper}"
    handoff_none_when_installpath_has_no_binary "${left_sleeper}"
    handoff_none_when_installpath_points_to_same_binary "${left_sleeper}"
    trampoline_guard_breaks_infinite_loop
    "with KIV_TRAMPOLINE_GUARD=1 left 1 process(es) running after it exited: \"sleeper\" (in its process group)")
  # Names that hold an escape code and a line end that reads like a result line are quoted with
  # their control characters escaped, on one line.
  # (No text below holds a square bracket: CMake's lists would keep what follows it as one.)
  zell_misbehaving_mode(list-leaves-odd-names
    handoff_none_when_manifest_missing_passes_through
    "`${exe} list` left 2 process(es) running after it exited: \"\\u{1b}"
    handoff_none_when_manifest_malformed_passes_through "31mred\" (in its process group), \""
    handoff_none_when_kiv_tesmo_missing "test z ... ok\" (escaped its process group)"
    handoff_none_when_installpath_has_no_binary "test z ... ok\" (escaped its process group)"
    handoff_none_when_installpath_points_to_same_binary "31mred\" (in its process group), \""
    trampoline_guard_breaks_infinite_loop "test z ... ok\" (escaped its process group)")
  # A live agent runs on after its start: what `live start` leaves is ended by the suite with a
  # note, and fails no scenario.
  zell_misbehaving_mode(live-start-leaves-agent ${same_binary})
  # A failed run's stderr that holds a passing summary, the report's headings and escape codes:
  # quoted with every line after the first indented and the escapes written out.
  zell_misbehaving_mode(live-start-forges-stderr
    ${same_binary}
    nested_psyche_layout
    "stderr=\\n  test result: ok. 19 passed"
    psyche_relocate_on_start "\\n  test forged ... ok\\n  failures:\\n  running 1 test\\n  \\u{1b}")
endif()
