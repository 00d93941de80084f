cmake_policy(VERSION 3.25)
# Run by CTest (cmake -P) for a test that is a whole test program: runs the program once, lets it
# write an XML report of its cases (GoogleTest's --gtest_output=xml, or the suite's JUnit
# report), and then names every failing case, so that a failure is as visible as with one CTest
# test per case.
#
# Inputs:
#   NAME      the CTest test's name (for the messages)
#   EMULATOR  |-separated command run in front of the program (may be empty)
#   PROGRAM   the test program
#   ARGS      |-separated arguments; the text @REPORT@ in one of them stands for the report's
#             path relative to the working directory (Windows programs under wine see Unix
#             absolute paths as paths on their current drive, relative ones work everywhere)
#   REPORT    absolute path of the report the program writes; its standard output and error
#             are kept beside it (.log instead of .xml)
#
# The test passes when the program exits 0, the report exists, and it names no failing case.
foreach(var NAME PROGRAM REPORT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ZellRunReported.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(report_dir "${REPORT}" DIRECTORY)
file(MAKE_DIRECTORY "${report_dir}")
file(REMOVE "${REPORT}")
file(RELATIVE_PATH report_relative "${CMAKE_CURRENT_BINARY_DIR}" "${REPORT}")

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
set(arguments "")
foreach(arg IN LISTS args)
  string(REPLACE "@REPORT@" "${report_relative}" arg "${arg}")
  list(APPEND arguments "${arg}")
endforeach()

# The program's output goes to a file next to the report, and is shown from there: a process the
# program leaves running with its output inherited (under wine: the wine server's services, when
# this program happened to start them) then cannot hold the test open until it ends.
string(REGEX REPLACE "\\.xml$" "" log "${REPORT}")
set(log "${log}.log")
execute_process(COMMAND ${emulator} "${PROGRAM}" ${arguments}
                OUTPUT_FILE "${log}" ERROR_FILE "${log}"
                RESULT_VARIABLE result)
file(READ "${log}" output)
message("${output}")

function(xml_unescape out_var text)
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&quot;" "\"" text "${text}")
  string(REPLACE "&apos;" "'" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${REPORT}")
  message(FATAL_ERROR "${NAME}: the program ended with ${result} and wrote no report "
                      "(${REPORT}); see its output above for the case it was running")
endif()

# Walk the <testcase> elements one by one. An element fails when it holds <failure> or <error>;
# it did not run when it holds <skipped> or is marked status="notrun" (a disabled GoogleTest).
file(READ "${REPORT}" raw)
# Text in CDATA sections (GoogleTest's failure details) is no markup: leave it out first.
set(xml "")
string(FIND "${raw}" "<![CDATA[" open)
while(NOT open EQUAL -1)
  string(SUBSTRING "${raw}" 0 ${open} head)
  string(APPEND xml "${head}")
  string(SUBSTRING "${raw}" ${open} -1 raw)
  string(FIND "${raw}" "]]>" close)
  if(close EQUAL -1)
    set(raw "")
  else()
    math(EXPR close "${close} + 3")
    string(SUBSTRING "${raw}" ${close} -1 raw)
  endif()
  string(FIND "${raw}" "<![CDATA[" open)
endwhile()
string(APPEND xml "${raw}")
set(run 0)
set(not_run 0)
set(failed "")
string(FIND "${xml}" "<testcase " start)
while(NOT start EQUAL -1)
  string(SUBSTRING "${xml}" ${start} -1 rest)
  string(SUBSTRING "${rest}" 1 -1 after)
  string(FIND "${after}" "<testcase " next)
  if(next EQUAL -1)
    set(element "${rest}")
    set(start -1)
  else()
    math(EXPR length "${next} + 1")
    string(SUBSTRING "${rest}" 0 ${length} element)
    math(EXPR start "${start} + ${length}")
  endif()
  string(REGEX MATCH "^<testcase [^>]*>" tag "${element}")
  set(name "")
  set(classname "")
  if(tag MATCHES "[ \t\n]name=\"([^\"]*)\"")
    xml_unescape(name "${CMAKE_MATCH_1}")
  endif()
  if(tag MATCHES "[ \t\n]classname=\"([^\"]*)\"")
    xml_unescape(classname "${CMAKE_MATCH_1}")
  endif()
  if(element MATCHES "<failure[ >/]" OR element MATCHES "<error[ >/]")
    math(EXPR run "${run} + 1")
    list(APPEND failed "${classname}.${name}")
  elseif(tag MATCHES "status=\"notrun\"" OR element MATCHES "<skipped[ >/]")
    math(EXPR not_run "${not_run} + 1")
  else()
    math(EXPR run "${run} + 1")
  endif()
endwhile()

list(LENGTH failed failed_count)
message("${NAME}: ${run} cases run, ${failed_count} failed, ${not_run} not run "
        "(disabled or skipped); report: ${REPORT}")
foreach(case IN LISTS failed)
  message("${NAME}: FAILED ${case}")
endforeach()
if(run EQUAL 0 AND failed_count EQUAL 0)
  message(FATAL_ERROR "${NAME}: the report holds no case that ran")
endif()
if(failed_count GREATER 0 OR NOT result EQUAL 0)
  message(FATAL_ERROR "${NAME}: failed (exit status ${result}, ${failed_count} failing cases)")
endif()
