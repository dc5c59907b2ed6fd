# Cross build of the 32-bit Windows console program with Debian's mingw-w64.
#
# The -posix flavour of the compiler is taken: its libstdc++ has std::thread,
# std::mutex and friends (the -win32 flavour of GCC 12 lacks them), which the
# unit tests and GoogleTest rely on. The program is linked fully statically so
# that it needs no MinGW runtime DLL beside it: the only DLLs it imports are
# the system's own, and the capture library, which it loads itself at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(OXAPELORN_MINGW_TRIPLE i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${OXAPELORN_MINGW_TRIPLE}-gcc-posix ${OXAPELORN_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${OXAPELORN_MINGW_TRIPLE}-g++-posix ${OXAPELORN_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${OXAPELORN_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${OXAPELORN_MINGW_TRIPLE}-gcc-ar-posix ${OXAPELORN_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${OXAPELORN_MINGW_TRIPLE}-gcc-ranlib-posix ${OXAPELORN_MINGW_TRIPLE}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${OXAPELORN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc_s_dw2-1.dll, libstdc++-6.dll or libwinpthread-1.dll at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The static runtime brings its debugging sections along; a release does
# not ship them.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs run under Wine on the build machine: ctest and GoogleTest's
# test discovery go through a small wrapper that keeps the Wine prefix inside
# the build folder (never ~/.wine) and silences Wine's own chatter.
find_program(OXAPELORN_WINE NAMES wine)
if(OXAPELORN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/../Settings/testing/windows/run_under_wine.sh
      ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
