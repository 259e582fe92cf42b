# Packs this build as scripts/package does, into a folder of its own, and checks that the
# archive holds the module, the public headers' folder, the kit (static and shared), the
# CMake package, the pkg-config files and the docs. Definitions: BUILD_DIR WORK_DIR CPACK WIN32
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result}):\n${output}")
endif()

if(WIN32)
  file(GLOB archive ${WORK_DIR}/*.zip)
  set(expected bin/quiran_bridge.dll lib/quiran_bridge.def bin/quiran_sim_c.dll
    lib/cmake/QuiranBridge/windows-toolchain.cmake)
else()
  file(GLOB archive ${WORK_DIR}/*.tar.gz)
  set(expected lib/libquiran_bridge.so lib/libquiran_sim_c.so)
endif()
list(LENGTH archive archives)
if(NOT archives EQUAL 1)
  message(FATAL_ERROR "expected one archive in ${WORK_DIR}, found: ${archive}\n${output}")
endif()
list(APPEND expected lib/libulk_sim.a include/quiran_bridge_sim/sim/host/host.h
  include/quiran_bridge/quiran_bridge.h include/quiran_bridge/version.h
  lib/cmake/QuiranBridge/QuiranBridgeConfig.cmake lib/pkgconfig/quiran_bridge.pc
  lib/pkgconfig/quiran_bridge_sim_c.pc lib/pkgconfig/quiran_bridge_sim_c_shared.pc
  share/doc/quiran_bridge/README.md share/doc/quiran_bridge/docs/integrating.md)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive}
  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${archive}: ${errors}")
endif()
foreach(file ${expected})
  if(NOT listing MATCHES "/${file}\n")
    message(FATAL_ERROR "${archive} lacks ${file}:\n${listing}")
  endif()
endforeach()
get_filename_component(name ${archive} NAME)
message("${name}: every expected file is there")
file(REMOVE_RECURSE ${WORK_DIR})
