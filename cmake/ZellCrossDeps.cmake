# Third-party code for a cross build. The host's packages are built for the host, so:
# - nlohmann-json is header-only: its headers are copied out of Debian's package into the build
#   tree, so the cross build sees them without seeing the rest of the host's /usr/include;
# - GoogleTest is built from Debian's sources (package googletest) with the cross toolchain.
include_guard(GLOBAL)

set(ZELL_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Host directory that holds nlohmann/json.hpp (Debian's nlohmann-json3-dev)")
set(ZELL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources built for the target (Debian's googletest)")

function(zell_import_nlohmann_json)
  if(TARGET nlohmann_json::nlohmann_json)
    return()
  endif()
  set(source ${ZELL_HOST_INCLUDE_DIR}/nlohmann)
  if(NOT EXISTS ${source}/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found under ${ZELL_HOST_INCLUDE_DIR}; "
                        "install Debian's nlohmann-json3-dev (scripts/install-deps does)")
  endif()
  set(include_dir ${CMAKE_BINARY_DIR}/_deps/nlohmann_json/include)
  file(COPY ${source} DESTINATION ${include_dir})
  add_library(nlohmann_json INTERFACE IMPORTED GLOBAL)
  # An imported target's headers are system headers: their warnings are not ours.
  set_target_properties(nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
endfunction()

function(zell_add_googletest)
  if(TARGET GTest::gtest)
    return()
  endif()
  if(NOT EXISTS ${ZELL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${ZELL_GOOGLETEST_SOURCE_DIR}; "
                        "install Debian's googletest (scripts/install-deps does)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZELL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  # Starting wine costs far more than starting a native program: list the tests when CTest runs
  # them, not on every link, and give the listing time.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST PARENT_SCOPE)
endfunction()
