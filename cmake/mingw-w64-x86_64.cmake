# Cross-compiling the Windows programs with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix, the
# variant with C++ threads) and its zlib (libz-mingw-w64-dev):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The test binary and the programs run under wine (CMAKE_CROSSCOMPILING_EMULATOR), which scripts/test
# starts with a private prefix in the build directory.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELMORA_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${PELMORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELMORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PELMORA_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELMORA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(PELMORA_WINE NAMES wine wine64)
if(PELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELMORA_WINE})
endif()
