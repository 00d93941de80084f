# Cross-build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix).
# The -posix thread model gives std::thread, std::mutex and friends. Executables are linked
# statically, so they need no DLLs beside them, and run under wine through the emulator below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELL_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the target's sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The sections lie in the file as they lie in memory (file alignment = page size), so a loader can
# map the image instead of reading it in: under wine that takes about a tenth off every start of
# a program, and the tests start thousands.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--file-alignment=0x1000")

# CTest runs every target executable through this wrapper around wine; test programs say something
# whenever they fail, so a silent failure is a start that wine botched and is tried again.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run --retry-silent-start)
