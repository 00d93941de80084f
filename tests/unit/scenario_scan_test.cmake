# The scan that lists the suite's scenarios (cmake/ZellScenarioRegistry.cmake), over small
# scenario sources written here. Run as `cmake -DMODULE=<ZellScenarioRegistry.cmake>
# -DWORK_DIR=<dir> -P scenario_scan_test.cmake`; a scan that stops with an error stops its
# CMake, so each case scans in a CMake of its own (this script again, with FILES set).
cmake_minimum_required(VERSION 3.25)
include("${MODULE}")

if(DEFINED FILES)
  string(REPLACE "|" ";" files "${FILES}")
  zell_scan_scenarios(names ${files})
  foreach(file IN LISTS files)
    zell_scenario_label(label "${file}")
    list(APPEND labels "${label}")
  endforeach()
  list(JOIN names "," names)
  list(JOIN labels "," labels)
  message(NOTICE "names=${names} labels=${labels}")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/first_group_scenarios.cpp" [=[
// ZELL_SCENARIO(in_a_comment) is not at the start of its line
ZELL_SCENARIO(b_plain) {
  int unused = 0; (void)unused;
}
  ZELL_SCENARIO(indented) {}
ZELL_IGNORED_SCENARIO(B_ignored, "a reason; with a semicolon") {}
ZELL_SCENARIO (spaced) {}
ZELL_SCENARIO(a_plain) {}
]=])
file(WRITE "${WORK_DIR}/second_scenarios.cpp" [=[
ZELL_IGNORED_SCENARIO(c_ignored,
                      "on the next line") {}
]=])
file(WRITE "${WORK_DIR}/again_scenarios.cpp" [=[
ZELL_SCENARIO(c_ignored) {}
]=])
file(WRITE "${WORK_DIR}/twice_scenarios.cpp" [=[
ZELL_SCENARIO(same) {}
ZELL_IGNORED_SCENARIO(same, "once more") {}
]=])
file(WRITE "${WORK_DIR}/helpers.cpp" "")
file(WRITE "${WORK_DIR}/Upper_scenarios.cpp" "")

# case | files (|-separated, in WORK_DIR) | what the scan must print (a regular expression)
set(cases
  "found at line starts, in byte order|first_group_scenarios.cpp|second_scenarios.cpp|names=B_ignored,a_plain,b_plain,c_ignored labels=first-group,second$"
  "a name in two files|second_scenarios.cpp|again_scenarios.cpp|scenario c_ignored is defined twice: in [^\n]*/second_scenarios.cpp and in [^\n]*/again_scenarios.cpp"
  "a name twice in one file|twice_scenarios.cpp|scenario same is defined twice: in [^\n]*/twice_scenarios.cpp and in [^\n]*/twice_scenarios.cpp"
  "a file without a group|first_group_scenarios.cpp|helpers.cpp|[^\n]*/helpers.cpp is a scenario file but is not named <group>_scenarios.cpp"
  "a group in upper case|Upper_scenarios.cpp|[^\n]*/Upper_scenarios.cpp is a scenario file but is not named <group>_scenarios.cpp")
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields title)
  list(POP_BACK fields expected)
  list(TRANSFORM fields PREPEND "${WORK_DIR}/")
  list(JOIN fields "|" files)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DMODULE=${MODULE}" "-DFILES=${files}"
                          -P "${CMAKE_CURRENT_LIST_FILE}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  # CMake wraps the lines of an error; join them again before matching.
  string(REGEX REPLACE "\n  " " " err "${err}")
  string(STRIP "${err}" err)
  if(expected MATCHES "^names=")
    set(should_fail FALSE)
  else()
    set(should_fail TRUE)
  endif()
  if(result EQUAL 0)
    set(failed_scan FALSE)
  else()
    set(failed_scan TRUE)
  endif()
  if(NOT failed_scan STREQUAL should_fail OR NOT err MATCHES "${expected}")
    message(SEND_ERROR "case \"${title}\": the scan exited ${result} and said:\n${err}\n"
                       "expected it to match: ${expected}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the scenario scan failed a case")
endif()
