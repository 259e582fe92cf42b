# Binary packages of the installed tree, made by `scripts/package LANE`: a .tar.gz on
# Linux, a .zip of one Windows build's DLL, tools, headers, kit and docs from a Windows
# lane (`scripts/package windows` puts both Windows trees into one .zip, in x86/ and x64/).
# Only the top-level project packages.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(ulk_package_system windows)
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER ${CMAKE_SYSTEM_NAME} ulk_package_system)
  set(CPACK_GENERATOR TGZ)
endif()
set(ulk_package_processor ${CMAKE_SYSTEM_PROCESSOR})
if(ulk_package_processor MATCHES "^(AMD64|amd64)$")
  set(ulk_package_processor x86_64)
endif()

set(CPACK_PACKAGE_NAME quiran_bridge)
set(CPACK_PACKAGE_VENDOR quiran_bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Plug-in module carrying Quiran kernel messages to a ulk host")
set(CPACK_PACKAGE_FILE_NAME
  quiran_bridge-${PROJECT_VERSION}-${ulk_package_system}-${ulk_package_processor})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
