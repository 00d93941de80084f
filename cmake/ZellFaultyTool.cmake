# zell_add_faulty_tool(<target> <fault> <directory>): the tool with one deliberate fault (a
# member of zell::tool::Fault, src/zell/fault.h), named like the tool, in <directory>. Costs one
# small source and a link.
include_guard(GLOBAL)

function(zell_add_faulty_tool target fault directory)
  add_executable(${target} "${PROJECT_SOURCE_DIR}/src/zell/fault_select.cpp")
  target_compile_definitions(${target} PRIVATE "ZELL_FAULT=${fault}")
  target_link_libraries(${target} PRIVATE zell_main zell_warnings)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME zell
                                             RUNTIME_OUTPUT_DIRECTORY "${directory}")
endfunction()
