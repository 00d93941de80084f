# Suite executables and the CLI they run.
#
# zell_set_cli_under_test(<target> [<cli>])
#   Fixes the CLI under test of <target>, in one small source file compiled into it. <cli> is a
#   path or a generator expression; without it, ZELL_CLI_UNDER_TEST, or the reference `zell` of
#   this tree when that is empty.
#
# zell_add_suite(<target> [<cli>] [PEERS <peer>...])
#   A suite executable that runs every scenario against <cli> (as above). With PEERS (paths or
#   generator expressions), or else with ZELL_PEER_CLI, it also has the cross-version scenarios
#   of each peer. Needs the targets of suite/scenarios.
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

# The peers' paths as the initializers of a list of UTF-8 strings; a path given at configure time
# is embedded byte for byte, as the CLI under test's is.
function(_zell_peer_literals out_var)
  set(literals "")
  foreach(peer IN LISTS ARGN)
    if(peer MATCHES "^\\$<")
      string(APPEND literals "u8\"${peer}\",")
    else()
      zell_c_string_literal(literal "${peer}")
      string(APPEND literals "u8${literal},")
    endif()
  endforeach()
  set(${out_var} "${literals}" PARENT_SCOPE)
endfunction()

function(zell_add_suite target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PEERS")
  add_executable(${target})
  target_link_libraries(${target} PRIVATE zell_suite_main zell_scenarios zell_warnings)
  zell_set_cli_under_test(${target} ${arg_UNPARSED_ARGUMENTS})
  if(DEFINED arg_PEERS)
    set(peers ${arg_PEERS})
  else()
    set(peers ${ZELL_PEER_CLI})
  endif()
  if(peers)
    _zell_peer_literals(literals ${peers})
    target_compile_definitions(${target} PRIVATE "ZELL_PEER_CLI_PATHS=${literals}")
  endif()
endfunction()
