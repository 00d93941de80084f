cmake_policy(VERSION 3.25)
# Run at CTest time by zell_discover_scenarios: writes add_test() lines for every scenario that
# SUITE lists. Inputs: SUITE, EMULATOR (may be empty), PREFIX, LABELS (;-list), OUT, and
# IN_TEMP_DIR and TEMP_ROOT: each test runs through the script IN_TEMP_DIR
# (ZellRunInTempDir.cmake) with a temporary directory of its own under TEMP_ROOT.
# The listing gives each scenario's name, whether it is ignored, and the file that defines it,
# `<group>_scenarios.cpp`, whose <group> (with '_' written '-') labels the scenario.
include("${CMAKE_CURRENT_LIST_DIR}/ZellScenarioRegistry.cmake")
execute_process(COMMAND ${EMULATOR} "${SUITE}" --list --format json
  OUTPUT_VARIABLE output RESULT_VARIABLE result ERROR_VARIABLE error TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SUITE} --list --format json failed (${result}): ${error}")
endif()

set(script "")
# One JSON event a line; split by hand, as a line may hold a ';'.
while(NOT output STREQUAL "")
  string(FIND "${output}" "\n" end)
  if(end EQUAL -1)
    set(line "${output}")
    set(output "")
  else()
    string(SUBSTRING "${output}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${output}" ${end} -1 output)
  endif()
  string(JSON event ERROR_VARIABLE not_an_event GET "${line}" event)
  if(NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  string(JSON source GET "${line}" source_path)
  zell_scenario_label(group "${source}")
  set(labels ${LABELS} scenario ${group})
  list(JOIN labels ";" labels)
  set(test_name "${PREFIX}${name}")
  string(REPLACE ";" "|" emulator "${EMULATOR}")
  set(command "${SUITE}|--exact|${name}|--include-ignored|--format|terse")
  if(emulator)
    set(command "${emulator}|${command}")
  endif()
  string(APPEND script
    "add_test([=[${test_name}]=] [=[${CMAKE_COMMAND}]=] [=[-DTEMP_DIR=${TEMP_ROOT}/${name}]=] "
    "[=[-DCOMMAND=${command}]=] -P [=[${IN_TEMP_DIR}]=])\n"
    "set_tests_properties([=[${test_name}]=] PROPERTIES LABELS [=[${labels}]=] TIMEOUT 300)\n")
  if(ignored)
    string(APPEND script "set_tests_properties([=[${test_name}]=] PROPERTIES DISABLED TRUE)\n")
  endif()
endwhile()
file(WRITE "${OUT}" "${script}")
