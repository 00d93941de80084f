# The project's own GoogleTest programs.
#
# zell_add_unit_test(<name> <source>...)
#   A GoogleTest executable; every case is a CTest test (or, with ZELL_TEST_PER_PROGRAM, the whole
#   program is one: see ZellProgramTests.cmake). It links GoogleTest only: each program links the
#   modules it tests.
#
# zell_link_binary_tests(<target> <zell target>)
#   The cases of tests/unit/zell_binary_*test.cpp (the object library zell_binary_test_cases)
#   against the tool built as <zell target>.
include_guard(GLOBAL)
include(GoogleTest)
include(ZellProgramTests)

function(zell_add_unit_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main zell_warnings
                                        zell_test_code)
  zell_add_gtest_program(${name} LABELS unit)
endfunction()

function(zell_link_binary_tests target zell_target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:zell_binary_test_cases>
                                   "${PROJECT_SOURCE_DIR}/tests/unit/zell_binary_paths.cpp")
  target_link_libraries(${target} PRIVATE zell_runner zell_platform zell_handoff zell_text)
  add_dependencies(${target} ${zell_target} installed_copy_stand_in)
  target_compile_definitions(${target} PRIVATE
    ZELL_BINARY="$<TARGET_FILE:${zell_target}>"
    ZELL_STAND_IN="$<TARGET_FILE:installed_copy_stand_in>")
endfunction()
