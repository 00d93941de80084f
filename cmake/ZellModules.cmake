# Modules and the direction of their dependencies.
#
# zell_module(<target> <prefix> [ENTRY <file>.h])
#   Declares <target> as the module whose headers are included as "<prefix>/<file>.h". Its files
#   are the sources and headers in the directories of its sources. A header-only module is an
#   INTERFACE library that names its headers as its sources (add_library(<target> INTERFACE
#   <file>.h ...)): that gives it a build target, which its include check is attached to.
#   ENTRY names the module's entry header, the one that the code using the module includes: the
#   module's own files include the headers of what they use instead (only <file>.cpp, which
#   defines what the entry header declares, includes it), so no include inside the module runs
#   back up to its entry.
#
# zell_check_module_includes()
#   Called once every module is defined. Makes each module's build check, whenever one of its
#   sources or headers changes, that each of them includes only headers of the module itself and
#   of the modules it links (directly, or through what those pass on publicly); sources of the
#   other platform (*_posix.cpp, *_win32.cpp) are left to its build. An include of
#   anything else, or of the module's entry header by a file of the module other than the entry's
#   own source, stops the build and names the file, the line and what the module links. A
#   module under src/ (the tool's side) that links one under suite/ stops the configuration.
#
# In script mode (cmake -P) this file is that check: -DMODULE=<target> -DOWN=<prefix>
# -DALLOWED=<prefix>;... -DKNOWN=<prefix>;... -DFILES=<file>;... -DSTAMP=<file>, and
# -DENTRY=<file>.h for a module with an entry header.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  set(failures "")
  set(entry_failures "")
  if(ENTRY)
    cmake_path(GET ENTRY STEM entry_stem)
  endif()
  foreach(file IN LISTS FILES)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    cmake_path(GET file FILENAME file_name)
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"([A-Za-z0-9_]+)/[^\"]*\"" included "${line}")
      set(prefix "${CMAKE_MATCH_1}")
      if(prefix IN_LIST KNOWN AND NOT prefix STREQUAL OWN AND NOT prefix IN_LIST ALLOWED)
        string(APPEND failures "\n  ${file}: #include ${included}")
      elseif(ENTRY AND included STREQUAL "\"${OWN}/${ENTRY}\""
             AND NOT file_name STREQUAL "${entry_stem}.cpp")
        string(APPEND entry_failures "\n  ${file}: #include ${included}")
      endif()
    endforeach()
  endforeach()
  set(message "")
  if(failures)
    list(JOIN ALLOWED ", " allowed)
    if(NOT allowed)
      set(allowed "nothing")
    endif()
    string(APPEND message "${MODULE} includes headers of modules it does not link (it links: "
                          "${allowed}):${failures}")
  endif()
  if(entry_failures)
    if(message)
      string(APPEND message "\n")
    endif()
    string(APPEND message "${MODULE}'s own files include its entry header ${OWN}/${ENTRY}, "
                          "which is for the code that uses the module; they include the "
                          "headers of what they use instead:${entry_failures}")
  endif()
  if(message)
    message(FATAL_ERROR "${message}")
  endif()
  cmake_path(GET STAMP PARENT_PATH stamp_dir)
  file(MAKE_DIRECTORY "${stamp_dir}")
  file(TOUCH "${STAMP}")
  return()
endif()

include_guard(GLOBAL)

function(zell_module target prefix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "ENTRY" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zell_module(${target}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZELL_MODULES ${target})
  set_target_properties(${target} PROPERTIES ZELL_MODULE_PREFIX ${prefix}
                                             ZELL_MODULE_DIR "${CMAKE_CURRENT_SOURCE_DIR}"
                                             ZELL_MODULE_ENTRY "${arg_ENTRY}")
endfunction()

# The modules <target> may include: those it links, and what they pass on publicly.
function(_zell_module_reach out_var target)
  # A header-only module (an INTERFACE library) links what it passes on.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(direct ${target} LINK_LIBRARIES)
  endif()
  set(reach "")
  set(queue "")
  foreach(item IN LISTS direct)
    if(TARGET "${item}")
      list(APPEND queue ${item})
    endif()
  endforeach()
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST reach)
      continue()
    endif()
    list(APPEND reach ${item})
    get_target_property(passed ${item} INTERFACE_LINK_LIBRARIES)
    foreach(next IN LISTS passed)
      # $<LINK_ONLY:...> is a private link of a static library: linked, not included.
      if(TARGET "${next}")
        list(APPEND queue ${next})
      endif()
    endforeach()
  endwhile()
  set(${out_var} ${reach} PARENT_SCOPE)
endfunction()

function(zell_check_module_includes)
  set(tool_side "${PROJECT_SOURCE_DIR}/src")
  set(suite_side "${PROJECT_SOURCE_DIR}/suite")
  get_property(modules GLOBAL PROPERTY ZELL_MODULES)
  set(known "")
  foreach(module IN LISTS modules)
    get_target_property(prefix ${module} ZELL_MODULE_PREFIX)
    list(APPEND known ${prefix})
  endforeach()
  foreach(module IN LISTS modules)
    get_target_property(prefix ${module} ZELL_MODULE_PREFIX)
    get_target_property(dir ${module} ZELL_MODULE_DIR)
    _zell_module_reach(reach ${module})
    cmake_path(IS_PREFIX tool_side "${dir}" NORMALIZE in_tool)
    set(allowed "")
    foreach(other IN LISTS reach)
      if(other IN_LIST modules)
        get_target_property(other_prefix ${other} ZELL_MODULE_PREFIX)
        list(APPEND allowed ${other_prefix})
        # The tool's side knows nothing of the suite's.
        get_target_property(other_dir ${other} ZELL_MODULE_DIR)
        cmake_path(IS_PREFIX suite_side "${other_dir}" NORMALIZE in_suite)
        if(in_tool AND in_suite)
          message(FATAL_ERROR "${module} (src/) links ${other} (suite/): the tool's side must "
                              "link nothing of the suite")
        endif()
      endif()
    endforeach()
    # Every source and header in the directories of the module's sources.
    get_target_property(sources ${module} SOURCES)
    set(dirs "")
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE)
      cmake_path(GET source PARENT_PATH source_dir)
      list(APPEND dirs "${source_dir}")
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(files "")
    foreach(source_dir IN LISTS dirs)
      file(GLOB found CONFIGURE_DEPENDS "${source_dir}/*.h" "${source_dir}/*.cpp")
      list(APPEND files ${found})
    endforeach()
    # The other platform's sources are checked by that platform's build.
    if(WIN32)
      list(FILTER files EXCLUDE REGEX "_posix\\.cpp$")
    else()
      list(FILTER files EXCLUDE REGEX "_win32\\.(cpp|h)$")
    endif()
    get_target_property(entry ${module} ZELL_MODULE_ENTRY)
    set(stamp "${CMAKE_BINARY_DIR}/module_includes/${module}.stamp")
    add_custom_command(
      OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} "-DMODULE=${module}" "-DOWN=${prefix}" "-DALLOWED=${allowed}"
              "-DKNOWN=${known}" "-DFILES=${files}" "-DSTAMP=${stamp}" "-DENTRY=${entry}"
              -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      DEPENDS ${files} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      COMMENT "Checking what ${module} includes"
      VERBATIM)
    add_custom_target(${module}_includes DEPENDS "${stamp}")
    add_dependencies(${module} ${module}_includes)
  endforeach()
endfunction()
