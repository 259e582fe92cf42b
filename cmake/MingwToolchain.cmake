# The body of the two Windows toolchain files: a DLL cross-built with the POSIX-thread
# MinGW-w64 compilers for ULK_MINGW_TRIPLE, linked statically, so that the DLL and the
# tests import only KERNEL32 and msvcrt. Tests run under ULK_WINE_NAMES (the first found),
# with a prefix of their own under the build folder.
#   Set before including: ULK_MINGW_TRIPLE, ULK_MINGW_PROCESSOR, ULK_WINE_NAMES,
#   ULK_WINE_PACKAGES (what to install when Wine is missing), ULK_LANE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ULK_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${ULK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ULK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ULK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ULK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Debian keeps wine64 out of PATH, in Wine's own folder.
find_program(ULK_WINE_EXECUTABLE NAMES ${ULK_WINE_NAMES} PATHS /usr/lib/wine)
find_program(ULK_WINESERVER_EXECUTABLE NAMES wineserver
  PATHS /usr/lib/wine /usr/lib/i386-linux-gnu/wine)
if(NOT ULK_WINE_EXECUTABLE OR NOT ULK_WINESERVER_EXECUTABLE)
  message(FATAL_ERROR
    "The ${ULK_LANE} lane runs its tests under Wine, and ${ULK_WINE_NAMES} or wineserver "
    "was not found. Install it (Debian: dpkg --add-architecture i386 && apt-get update && "
    "apt-get install ${ULK_WINE_PACKAGES}), or run scripts/install-deps.")
endif()

set(ULK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(ULK_WINE_ENVIRONMENT
  WINEPREFIX=${ULK_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
# Through a script that tells a crash of Wine itself from a fault in the program.
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env ${ULK_WINE_ENVIRONMENT}
  sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${ULK_WINE_EXECUTABLE})
