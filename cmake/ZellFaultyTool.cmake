# The faulty builds of the mutation proof (tests/mutation). A fault is a patch of the tool's
# clean sources, tests/mutation/faults/<fault>.patch (a unified diff with a/ and b/ paths from
# the top of the tree, as `git diff` writes it), applied to copies of the files it changes when
# the build is configured. A faulty build is the objects of zell_tool less those files, plus the
# patched copies: it costs their compiles and a link.
#
# zell_fault_patch_names(<var>)
#   The faults that have a patch, sorted.
#
# zell_fault_patched_sources(<var>)
#   Every source that some fault's patch changes (absolute paths). zell_tool compiles each of
#   them on its own, outside a unity batch, so that a faulty build can leave its object out.
#
# zell_add_faulty_tool(<fault> <directory>)
#   The object library zell_tool_<fault>, zell_tool with the fault's patch applied (the patched
#   copies, and the objects of zell_tool less theirs for whatever links it), and the executable
#   zell_<fault> linked from it, named like the tool, in <directory>; the patched copies are in
#   <directory>/src. Objects, not an archive: an archive of each would copy every object of the
#   tool once more. A patch that does not apply stops the configuration, and, when a source it
#   changes is edited later, the build, with the fault's name and the file.
#
# In script mode (cmake -P) this file applies one patch: -DFAULT=<fault> -DPATCH=<file>
# -DSOURCE_DIR=<top of the tree> -DOUT_DIR=<directory> -DFILES=<path>,... -DGIT=<git>
# -DPATCH_PROGRAM=<patch> (one of the two). The build runs it again whenever a patched file's
# source or the patch changes, so the copies always follow the sources.

# Applies PATCH to copies of FILES (paths relative to SOURCE_DIR) under OUT_DIR. A copy is
# written only when its text changes, so a new configuration compiles nothing again; TOUCH
# writes it in any case (the build's rule, whose output must then be newer than its inputs).
function(_zell_apply_fault fault patch source_dir out_dir files git patch_program touch)
  set(scratch "${out_dir}/.patching")
  file(REMOVE_RECURSE "${scratch}")
  foreach(rel IN LISTS files)
    cmake_path(GET rel PARENT_PATH rel_dir)
    file(COPY "${source_dir}/${rel}" DESTINATION "${scratch}/${rel_dir}")
  endforeach()
  if(git)
    # Applied outside any repository (the build tree may sit in one): GIT_CEILING_DIRECTORIES
    # keeps git from looking above the scratch directory.
    set(command "${CMAKE_COMMAND}" -E env --unset=GIT_DIR --unset=GIT_WORK_TREE
                "GIT_CEILING_DIRECTORIES=${out_dir}" "${git}" apply --whitespace=nowarn "${patch}")
  else()
    set(command "${patch_program}" -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch
                -i "${patch}")
  endif()
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(STRIP "${out}" out)
    string(REPLACE "\n" "\n    " out "${out}")
    list(JOIN files ", " names)
    file(RELATIVE_PATH shown "${source_dir}" "${patch}")
    message(FATAL_ERROR "fault ${fault}: ${shown} no longer applies to ${names}:\n    ${out}")
  endif()
  foreach(rel IN LISTS files)
    cmake_path(GET rel PARENT_PATH rel_dir)
    file(MAKE_DIRECTORY "${out_dir}/${rel_dir}")
    if(touch)
      file(COPY_FILE "${scratch}/${rel}" "${out_dir}/${rel}")
    else()
      file(COPY_FILE "${scratch}/${rel}" "${out_dir}/${rel}" ONLY_IF_DIFFERENT)
    endif()
  endforeach()
  file(REMOVE_RECURSE "${scratch}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  string(REPLACE "," ";" files "${FILES}")
  _zell_apply_fault("${FAULT}" "${PATCH}" "${SOURCE_DIR}" "${OUT_DIR}" "${files}" "${GIT}"
                    "${PATCH_PROGRAM}" ON)
  return()
endif()

# Set in each directory that includes this file, as a variable is not seen in the others.
set(ZELL_FAULTS_DIR "${PROJECT_SOURCE_DIR}/tests/mutation/faults")
# git where it is found (it is wherever the tree was cloned), else GNU patch.
find_package(Git QUIET)
if(NOT GIT_EXECUTABLE)
  find_program(ZELL_PATCH_PROGRAM patch)
endif()

include_guard(GLOBAL)

function(zell_fault_patch_names var)
  file(GLOB patches CONFIGURE_DEPENDS "${ZELL_FAULTS_DIR}/*.patch")
  set(names "")
  foreach(patch IN LISTS patches)
    cmake_path(GET patch STEM name)
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# The files <patch> changes, relative to the top of the tree. Each must be a source of zell_tool
# that exists: a patch makes no file, removes none and changes no header (a header's change
# would have to be compiled into every object that includes it).
function(_zell_fault_files var fault patch)
  file(STRINGS "${patch}" lines REGEX "^(---|\\+\\+\\+) ")
  set(files "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(---|\\+\\+\\+) [ab]/(src/zell/[A-Za-z0-9_]+\\.cpp)([ \t].*)?$")
      message(FATAL_ERROR "fault ${fault}: ${patch} changes something other than a source of "
                          "src/zell: ${line}")
    endif()
    set(rel "${CMAKE_MATCH_2}")
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${rel}")
      message(FATAL_ERROR "fault ${fault}: ${patch} changes ${rel}, which does not exist")
    endif()
    list(APPEND files "${rel}")
  endforeach()
  list(REMOVE_DUPLICATES files)
  if(NOT files)
    message(FATAL_ERROR "fault ${fault}: ${patch} changes no file")
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

function(zell_fault_patched_sources var)
  zell_fault_patch_names(names)
  set(all "")
  foreach(name IN LISTS names)
    _zell_fault_files(files ${name} "${ZELL_FAULTS_DIR}/${name}.patch")
    foreach(rel IN LISTS files)
      list(APPEND all "${PROJECT_SOURCE_DIR}/${rel}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${var} ${all} PARENT_SCOPE)
endfunction()

function(zell_add_faulty_tool fault directory)
  set(patch "${ZELL_FAULTS_DIR}/${fault}.patch")
  if(NOT EXISTS "${patch}")
    message(FATAL_ERROR "fault ${fault}: no patch ${patch}")
  endif()
  if(NOT GIT_EXECUTABLE AND NOT ZELL_PATCH_PROGRAM)
    message(FATAL_ERROR "the faulty builds of the mutation proof need git or patch to apply "
                        "their patches (or configure with -DZELL_MUTATION_PROOF=OFF)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}")
  _zell_fault_files(files ${fault} "${patch}")
  _zell_apply_fault(${fault} "${patch}" "${PROJECT_SOURCE_DIR}" "${directory}" "${files}"
                    "${GIT_EXECUTABLE}" "${ZELL_PATCH_PROGRAM}" OFF)

  set(copies "")
  set(sources "")
  set(names "")
  foreach(rel IN LISTS files)
    list(APPEND copies "${directory}/${rel}")
    list(APPEND sources "${PROJECT_SOURCE_DIR}/${rel}")
    cmake_path(GET rel FILENAME name)
    string(REPLACE "." "\\." name "${name}")
    list(APPEND names "${name}")
  endforeach()
  list(JOIN files "," file_list)
  # Again whenever a source it changes, or the patch, is edited (a mutant written into one, too).
  add_custom_command(
    OUTPUT ${copies}
    COMMAND "${CMAKE_COMMAND}" "-DFAULT=${fault}" "-DPATCH=${patch}"
            "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DOUT_DIR=${directory}" "-DFILES=${file_list}"
            "-DGIT=${GIT_EXECUTABLE}" "-DPATCH_PROGRAM=${ZELL_PATCH_PROGRAM}"
            -P "${PROJECT_SOURCE_DIR}/cmake/ZellFaultyTool.cmake"
    DEPENDS ${sources} "${patch}" "${PROJECT_SOURCE_DIR}/cmake/ZellFaultyTool.cmake"
    COMMENT "Applying the patch of fault ${fault}"
    VERBATIM)

  # The patched copies, compiled with zell_tool's flags; what links them gets zell_tool's own
  # objects less those of the patched files.
  list(JOIN names "|" alternatives)
  set(left_out "/(${alternatives})\\.o(bj)?$")
  add_library(zell_tool_${fault} OBJECT ${copies})
  target_sources(zell_tool_${fault}
                 INTERFACE "$<FILTER:$<TARGET_OBJECTS:zell_tool>,EXCLUDE,${left_out}>")
  get_target_property(links zell_tool INTERFACE_LINK_LIBRARIES)
  get_target_property(includes zell_tool INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(zell_tool_${fault} PUBLIC ${includes})
  target_compile_definitions(zell_tool_${fault}
                             PRIVATE $<TARGET_PROPERTY:zell_tool,COMPILE_DEFINITIONS>)
  target_compile_options(zell_tool_${fault} PRIVATE $<TARGET_PROPERTY:zell_tool,COMPILE_OPTIONS>)
  target_link_libraries(zell_tool_${fault} PUBLIC ${links} PRIVATE zell_warnings)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Without optimization or debug information, on every platform: a faulty build proves
    # behaviour, and these compiles are most of what the proof costs to build. What a patch
    # leaves unused (a parameter, a variable, a function) is no fault of its own.
    set(options -O0 -g0 -Wno-unused-parameter -Wno-unused-variable
                -Wno-unused-but-set-variable -Wno-unused-function)
    set_source_files_properties(${copies} PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
  set_target_properties(zell_tool_${fault} PROPERTIES UNITY_BUILD OFF)

  add_executable(zell_${fault} $<TARGET_OBJECTS:zell_main>)
  target_link_libraries(zell_${fault} PRIVATE zell_tool_${fault} zell_executable zell_warnings)
  set_target_properties(zell_${fault} PROPERTIES OUTPUT_NAME zell
                                                 RUNTIME_OUTPUT_DIRECTORY "${directory}")
endfunction()
