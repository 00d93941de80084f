# One CTest test per test program instead of one per case.
#
# Natively, every GoogleTest case and every scenario is a CTest test of its own (so `ctest -R`
# picks single cases). Under an emulator that is slow to start a program (wine: about a second
# each), that costs a start per case; there, each test program runs once instead, writes an XML
# report of its cases under ${ZELL_TEST_REPORT_DIR}, and its CTest test names every failing case
# (cmake/ZellRunReported.cmake).
include_guard(GLOBAL)

option(ZELL_TEST_PER_PROGRAM
       "One CTest test per test program (each run once, failing cases named from its XML report) instead of one per case"
       ${CMAKE_CROSSCOMPILING})
set(ZELL_TEST_REPORT_DIR "${CMAKE_BINARY_DIR}/reports" CACHE PATH
    "Where test programs run as a whole write their XML reports")

# zell_add_program_test(<name> <target> [ARGS <arg>...] [LABELS <label>...])
# A CTest test <name> that runs <target> once (through the emulator, if any) with ARGS; the text
# @REPORT@ in an argument becomes the path of its report, ${ZELL_TEST_REPORT_DIR}/<name>.xml.
function(zell_add_program_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS;LABELS")
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  if(NOT emulator AND CMAKE_CROSSCOMPILING)
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  # Lists travel to the script with a separator of their own.
  list(JOIN emulator "|" emulator)
  list(JOIN arg_ARGS "|" args)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} "-DNAME=${name}" "-DEMULATOR=${emulator}"
                   "-DPROGRAM=$<TARGET_FILE:${target}>" "-DARGS=${args}"
                   "-DREPORT=${ZELL_TEST_REPORT_DIR}/${name}.xml"
                   -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ZellRunReported.cmake")
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

# zell_add_gtest_program(<target> [LABELS <label>...]): the GoogleTest program's cases in CTest,
# one test per case (gtest_discover_tests) or, with ZELL_TEST_PER_PROGRAM, the program as one
# test that keeps its --gtest_output=xml report.
function(zell_add_gtest_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS")
  if(ZELL_TEST_PER_PROGRAM)
    zell_add_program_test(${target} ${target} ARGS "--gtest_output=xml:@REPORT@"
                          LABELS ${arg_LABELS})
  else()
    # Parameterised cases are named by their index (or their name generator), not by a dump of
    # their parameter bytes.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()
