cmake_policy(VERSION 3.25)
# Run by CTest (cmake -P): the README's pipeline against another tool. A build directory
# configured with ZELL_CLI_UNDER_TEST and the proof off, of which only the suite's target is
# built, must register exactly one CTest test a scenario; plain `ctest` there passes against a
# tool that is right (a copy of the reference tool), and against a faulty one (the misbehaving
# stand-in, configured into the same directory) fails exactly the scenarios that catch it, once
# each, in its JUnit report too.
#
# Inputs: SOURCE (the project), DIR (the build directory, made anew), GOOD (a copy of the
# reference tool), BAD (the stand-in), GENERATOR, CXX, MODE (the stand-in's misbehaviour),
# FAILING (;-list of the scenarios that must fail).
foreach(var SOURCE DIR GOOD BAD GENERATOR CXX MODE FAILING)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pipeline_build.cmake: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(result "${result}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The README's two commands, against `cli`.
function(build_against cli)
  run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${DIR}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_UNITY_BUILD=ON "-DZELL_CLI_UNDER_TEST=${cli}"
      -DZELL_MUTATION_PROOF=OFF)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring the pipeline's build failed:\n${out}")
  endif()
  run("${CMAKE_COMMAND}" --build "${DIR}" --target handoff_integration)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the suite's target failed:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE "${DIR}" "${DIR}-tool")
# A copy of its own, so that the reference tool's own copy is never the installed one.
file(MAKE_DIRECTORY "${DIR}-tool")
file(COPY "${GOOD}" DESTINATION "${DIR}-tool")
get_filename_component(good_name "${GOOD}" NAME)
build_against("${DIR}-tool/${good_name}")

# What CTest knows there: each scenario, and nothing else. The scenarios are those of the list
# the build made its registry from.
file(READ "${DIR}/suite/scenarios/scenario_list.h" scenario_list)
string(REGEX MATCHALL "X\\([A-Za-z0-9_]+\\)" scenarios "${scenario_list}")
list(TRANSFORM scenarios REPLACE "^X\\((.*)\\)$" "\\1")
list(LENGTH scenarios expected_count)
run("${CMAKE_CTEST_COMMAND}" --test-dir "${DIR}" -N)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" listed "${out}")
list(TRANSFORM listed REPLACE "Test +#[0-9]+: ([^ ]+)( \\(Disabled\\))?$" "\\1")
list(LENGTH listed count)
list(TRANSFORM scenarios PREPEND "handoff_integration.")
if(scenarios)
  list(REMOVE_ITEM listed ${scenarios})
endif()
if(expected_count EQUAL 0 OR NOT count EQUAL expected_count OR listed)
  message(FATAL_ERROR "expected the ${expected_count} scenarios alone, got ${count} tests; not scenarios: ${listed}\n${out}")
endif()

# A tool that is right: plain ctest passes.
run("${CMAKE_CTEST_COMMAND}" --test-dir "${DIR}" -j 8)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest in the pipeline's build failed with a tool that is right:\n${out}")
endif()

# A faulty one: each scenario that catches it fails once, and nothing else does.
build_against("${BAD}")
set(junit "${DIR}/report.xml")
run("${CMAKE_COMMAND}" -E env "ZELL_MISBEHAVE=${MODE}"
    "${CMAKE_CTEST_COMMAND}" --test-dir "${DIR}" -j 8 --output-junit "${junit}")
string(REGEX MATCHALL "[0-9]+ - [^ \n]+ \\(Failed\\)" failed "${out}")
list(TRANSFORM failed REPLACE "^[0-9]+ - ([^ ]+) \\(Failed\\)$" "\\1")
list(SORT failed)
set(expected ${FAILING})
list(TRANSFORM expected PREPEND "handoff_integration.")
list(SORT expected)
if(result EQUAL 0 OR NOT failed STREQUAL expected)
  message(FATAL_ERROR "with ZELL_MISBEHAVE=${MODE} expected exactly these to fail: ${expected}; "
                      "failed: ${failed}\n${out}")
endif()
file(READ "${junit}" report)
string(REGEX MATCHALL "<failure" failures "${report}")
list(LENGTH failures failure_count)
list(LENGTH expected expected_count)
if(NOT failure_count EQUAL expected_count)
  message(FATAL_ERROR "the JUnit report of ctest holds ${failure_count} failures, not ${expected_count}")
endif()
file(REMOVE_RECURSE "${DIR}")
