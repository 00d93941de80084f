# The build's check of what each module includes (cmake/ZellModules.cmake), on a small project of
# three modules written here: top links mid, mid links low privately, or publicly when
# MID_LINK=PUBLIC; mid.h is mid's entry header. Run as
# `cmake -DMODULES=<ZellModules.cmake> -DWORK_DIR=<dir> -P module_includes_test.cmake`.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
foreach(module IN ITEMS low mid top)
  file(WRITE "${WORK_DIR}/src/${module}/${module}.h" "#pragma once\nint ${module}();\n")
endforeach()
file(WRITE "${WORK_DIR}/src/low/low.cpp" "#include \"low/low.h\"\nint low() { return 1; }\n")
file(WRITE "${WORK_DIR}/src/mid/mid.cpp"
     "#include \"mid/mid.h\"\n#include \"low/low.h\"\nint mid() { return low(); }\n")
file(WRITE "${WORK_DIR}/src/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(module_includes LANGUAGES CXX)
include("${MODULES}")
foreach(module IN ITEMS low mid top)
  add_library(${module} STATIC ${module}/${module}.cpp)
  target_include_directories(${module} PUBLIC ${PROJECT_SOURCE_DIR})
endforeach()
zell_module(low low)
zell_module(mid mid ENTRY mid.h)
zell_module(top top)
set(MID_LINK PRIVATE CACHE STRING "")
target_link_libraries(mid ${MID_LINK} low)
target_link_libraries(top PUBLIC mid)
zell_check_module_includes()
]=])

# build(<out_var> <top.cpp's include> <mid's link to low> [<mid/part.h's include>]): the build's
# exit code and output.
function(build out_var include link)
  file(WRITE "${WORK_DIR}/src/top/top.cpp"
       "#include \"top/top.h\"\n#include \"${include}\"\nint top() { return 0; }\n")
  set(part "#pragma once\n")
  if(ARGC GREATER 3)
    string(APPEND part "#include \"${ARGV3}\"\n")
  endif()
  file(WRITE "${WORK_DIR}/src/mid/part.h" "${part}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/src" -B "${WORK_DIR}/build"
                          "-DMODULES=${MODULES}" "-DMID_LINK=${link}"
                  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "the small project does not configure:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" --target top
                  RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_var} "${built}" PARENT_SCOPE)
  set(${out_var}_output "${output}" PARENT_SCOPE)
endfunction()

build(linked "mid/mid.h" PRIVATE)
if(NOT linked EQUAL 0)
  message(FATAL_ERROR "top includes a header of mid, which it links, and does not build:\n"
                      "${linked_output}")
endif()

build(unlinked "low/low.h" PRIVATE)
string(FIND "${unlinked_output}" "top includes headers of modules it does not link (it links: mid)"
       said)
string(FIND "${unlinked_output}" "top/top.cpp: #include \"low/low.h\"" named)
if(unlinked EQUAL 0 OR said EQUAL -1 OR named EQUAL -1)
  message(FATAL_ERROR "top includes a header of low, which mid links only privately, and the "
                      "build did not stop naming the file and the include (exit ${unlinked}):\n"
                      "${unlinked_output}")
endif()

build(passed_on "low/low.h" PUBLIC)
if(NOT passed_on EQUAL 0)
  message(FATAL_ERROR "mid passes low on publicly, so top may include it; the build stopped:\n"
                      "${passed_on_output}")
endif()

# The entry header is for the modules that use mid (top, and mid.cpp, which defines it); a header
# of mid's own that includes it runs back up, and stops the build.
build(inner "mid/mid.h" PRIVATE "mid/mid.h")
string(FIND "${inner_output}" "mid's own files include its entry header mid/mid.h" said)
string(FIND "${inner_output}" "mid/part.h: #include \"mid/mid.h\"" named)
string(FIND "${inner_output}" "mid.cpp: #include" blamed_source)
if(inner EQUAL 0 OR said EQUAL -1 OR named EQUAL -1 OR NOT blamed_source EQUAL -1)
  message(FATAL_ERROR "mid/part.h includes mid's entry header, and the build did not stop naming "
                      "that file alone (exit ${inner}):\n${inner_output}")
endif()
build(beside "mid/mid.h" PRIVATE "low/low.h")
if(NOT beside EQUAL 0)
  message(FATAL_ERROR "mid/part.h includes a header of low, which mid links; the build "
                      "stopped:\n${beside_output}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
