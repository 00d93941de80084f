# Suite executables and the CLI they run.
#
# zell_set_cli_under_test(<target> [<cli>])
#   Fixes the CLI under test of <target>, in one small source file compiled into it. <cli> is a
#   path or a generator expression; without it, ZELL_CLI_UNDER_TEST, or the reference `zell` of
#   this tree when that is empty.
#
# zell_add_suite(<target> [<cli>])
#   A suite executable that runs every scenario against <cli> (as above). Needs the targets of
#   suite/scenarios.
include_guard(GLOBAL)
include(ZellCString)

function(zell_set_cli_under_test target)
  if(ARGC GREATER 1)
    set(literal "\"${ARGV1}\"")
  elseif(ZELL_CLI_UNDER_TEST)
    # A path given at configure time may hold any character ('"', '\\', ';', "$<", non-ASCII
    # bytes): it is embedded byte for byte.
    zell_c_string_literal(literal "${ZELL_CLI_UNDER_TEST}")
  else()
    set(literal "\"$<TARGET_FILE:zell>\"")
    add_dependencies(${target} zell)
  endif()
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/suite/scenarios/cli_under_test_path.cpp")
  target_compile_definitions(${target} PRIVATE "ZELL_CLI_UNDER_TEST_PATH=${literal}")
endfunction()

function(zell_add_suite target)
  add_executable(${target})
  target_link_libraries(${target} PRIVATE zell_suite_main zell_scenarios zell_warnings)
  zell_set_cli_under_test(${target} ${ARGN})
endfunction()
