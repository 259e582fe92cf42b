# The reference target: a 32-bit Windows DLL (see MingwToolchain.cmake).
set(ULK_LANE mingw32)
set(ULK_MINGW_TRIPLE i686-w64-mingw32)
set(ULK_MINGW_PROCESSOR i686)
set(ULK_WINE_NAMES wine)
set(ULK_WINE_PACKAGES "wine wine32:i386")
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
