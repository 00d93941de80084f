cmake_policy(VERSION 3.25)
# Run by CTest (cmake -P) for a run of the suite: gives the run a temporary directory of its own
# (TMPDIR, TMP, TEMP and TEMPDIR), runs it, and fails the test when anything is left there
# afterwards, so that a leak in the suite's own cleanup fails the ordinary `make test`.
#
# Inputs:
#   TEMP_DIR  the run's temporary directory; emptied first, removed afterwards
#   COMMAND   |-separated command line
#
# The test passes when the command exits 0 and leaves the directory empty.
foreach(var TEMP_DIR COMMAND)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ZellRunInTempDir.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${TEMP_DIR}")
file(MAKE_DIRECTORY "${TEMP_DIR}")
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${TEMP_DIR}" "TMP=${TEMP_DIR}"
                        "TEMP=${TEMP_DIR}" "TEMPDIR=${TEMP_DIR}" ${command}
                RESULT_VARIABLE result)

file(GLOB left LIST_DIRECTORIES true RELATIVE "${TEMP_DIR}" "${TEMP_DIR}/*" "${TEMP_DIR}/.*")
list(REMOVE_ITEM left "." "..")
# What was left goes too (by the system's own tool, which copes with any tree), so that the next
# run starts clean; the test has failed all the same.
if(left)
  execute_process(COMMAND chmod -R u+rwx "${TEMP_DIR}" ERROR_QUIET)
endif()
file(REMOVE_RECURSE "${TEMP_DIR}")
if(left)
  list(JOIN left ", " names)
  message(FATAL_ERROR "left in the run's temporary directory ${TEMP_DIR}: ${names}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the run ended with ${result}")
endif()
