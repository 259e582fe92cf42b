# A 64-bit Windows DLL for hosts on 64-bit Windows (see MingwToolchain.cmake).
set(ULK_LANE mingw64)
set(ULK_MINGW_TRIPLE x86_64-w64-mingw32)
set(ULK_MINGW_PROCESSOR x86_64)
set(ULK_WINE_NAMES wine64)
set(ULK_WINE_PACKAGES "wine wine64")
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
