# What each scenario says of a build that cannot be started (see CMakeLists.txt): its first run
# of the tool fails to start, and the scenario names that run; the golden list holds the rest of
# the message (the path and the system's reason, Exec format error).
zell_expect_scenarios(expect_args
  handoff_none_when_manifest_missing_passes_through "failed to run zell list: "
  handoff_none_when_manifest_malformed_passes_through "failed to run zell list: "
  handoff_none_when_kiv_tesmo_missing "failed to run zell list: "
  handoff_none_when_installpath_has_no_binary "failed to run zell list: "
  handoff_none_when_installpath_points_to_same_binary "failed to run zell list: "
  trampoline_forwards_to_new_binary "failed to run zell whoami: "
  trampoline_guard_breaks_infinite_loop "failed to run zell --help: "
  handoff_child_env_bypasses_duplicate_guard "failed to run control zell poll: "
  handoff_child_does_not_wipe_inbox "failed to run zell poll: "
  handoff_child_defers_via_sentinel_exit_code "failed to run zell poll: "
  under_wrapper_env_causes_exit_2_and_defer_tag "failed to run zell poll: "
  under_wrapper_env_without_handoff_polls_normally "failed to run zell poll: "
  nested_psyche_layout "failed to run live start: "
  psyche_relocate_on_start "failed to run live start for relocate: ")
add_test(NAME misbehaving.unstartable
         COMMAND mutation_check --suite "$<TARGET_FILE:suite_unstartable>" --fault unstartable
                 ${expect_args} ${ZELL_SCENARIO_GOLDEN_ARGS})
set_tests_properties(misbehaving.unstartable PROPERTIES LABELS "mutation;misbehaving")
