# zell_discover_scenarios(<suite target> [LABELS <label>...])
#
# Adds each scenario of a suite executable to CTest as a test of its own, the way
# gtest_discover_tests does for GoogleTest: the list is asked of the executable (`--list`) when
# CTest runs, so it follows the registry without a re-configure. The ignored scenario is added
# disabled. Every scenario test gets the given labels, `scenario` and the label of its group, told
# by the file that defines it (`<group>_scenarios.cpp`).
set(_zell_scenario_discover_script "${CMAKE_CURRENT_LIST_DIR}/ZellScenarioDiscover.cmake")
set(_zell_run_in_temp_dir_script "${CMAKE_CURRENT_LIST_DIR}/ZellRunInTempDir.cmake")

function(zell_discover_scenarios target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "LABELS")
  if(NOT arg_PREFIX)
    set(arg_PREFIX "${target}.")
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_scenarios.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_scenarios_include.cmake")
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  if(NOT emulator AND CMAKE_CROSSCOMPILING)
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(_suite \"$<TARGET_FILE:${target}>\")
set(_out \"${ctest_file}\")
if(NOT EXISTS \"\${_out}\" OR \"\${_suite}\" IS_NEWER_THAN \"\${_out}\"
   OR \"${_zell_scenario_discover_script}\" IS_NEWER_THAN \"\${_out}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DSUITE=\${_suite}\" \"-DEMULATOR=${emulator}\" \"-DPREFIX=${arg_PREFIX}\"
    \"-DLABELS=${arg_LABELS}\" \"-DOUT=\${_out}\"
    \"-DIN_TEMP_DIR=${_zell_run_in_temp_dir_script}\" \"-DTEMP_ROOT=${CMAKE_CURRENT_BINARY_DIR}/test-tmp\"
    -P \"${_zell_scenario_discover_script}\"
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(WARNING \"listing the scenarios of \${_suite} failed\")
  endif()
endif()
if(EXISTS \"\${_out}\")
  include(\"\${_out}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
