# The reference target: a 32-bit Windows DLL, cross-built with the POSIX-thread MinGW-w64
# compilers and linked statically, so that the DLL and the tests import only KERNEL32 and
# msvcrt. Tests run under Wine, with a prefix of their own under the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ULK_MINGW_TRIPLE i686-w64-mingw32)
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

find_program(ULK_WINE_EXECUTABLE NAMES wine)
find_program(ULK_WINESERVER_EXECUTABLE NAMES wineserver
  PATHS /usr/lib/wine /usr/lib/i386-linux-gnu/wine)
if(NOT ULK_WINE_EXECUTABLE OR NOT ULK_WINESERVER_EXECUTABLE)
  message(FATAL_ERROR
    "The mingw32 lane runs its tests under Wine, and wine or wineserver was not found. "
    "Install it (Debian: dpkg --add-architecture i386 && apt-get update && "
    "apt-get install wine wine32:i386), or run scripts/install-deps.")
endif()

set(ULK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(ULK_WINE_ENVIRONMENT
  WINEPREFIX=${ULK_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
# Through a script that tells a crash of Wine itself from a fault in the program.
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env ${ULK_WINE_ENVIRONMENT}
  sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${ULK_WINE_EXECUTABLE})
