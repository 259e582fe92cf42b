# Installs this build into a folder of its own and runs the installed quiran-kernel-check
# with the installed adapter of the simulated kernel, as a kernel team would after
# installing the kit; checks the kernel check's package and pkg-config files on the way.
#
# Definitions: BUILD_DIR WORK_DIR EMULATOR ('|'-separated, may be empty) WIN32 VERSION, and
# C_COMPILER CXX_COMPILER FLAGS SOURCE where a program is to be built with the pkg-config flags
# (native plain lanes: the package carries no sanitizer flags).
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/install_steps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
install_build(${BUILD_DIR} ${prefix})

if(WIN32)
  set(tool bin/quiran-kernel-check.exe)
  set(adapter bin/quiran_kernel_check_sim_adapter.dll)
else()
  set(tool bin/quiran-kernel-check)
  set(adapter lib/quiran_kernel_check_sim_adapter.so)
endif()
require_installed(${prefix} ${tool} ${adapter} lib/libquiran_kernel_check.a
  lib/libquiran_kernel_check_sim.a include/quiran_bridge_sim/sim/kernel_check/quiran_kernel_check.h
  include/quiran_bridge_sim/sim/kernel_check/sim_adapter.h
  lib/cmake/QuiranBridge/QuiranBridgeKernelCheck.cmake
  lib/pkgconfig/quiran_kernel_check.pc share/doc/quiran_bridge/docs/kernel-check.md)

# Every library that the pkg-config file names lies in the installed tree.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --modversion quiran_kernel_check)
string(STRIP "${output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version '${pc_version}', not ${VERSION}")
endif()
run(${PKG_CONFIG} --libs-only-l quiran_kernel_check)
string(REGEX MATCHALL "-l[A-Za-z0-9_]+" libraries "${output}")
foreach(library ${libraries})
  string(REGEX REPLACE "^-l" "" name ${library})
  if(name MATCHES "^(quiran|ulk)" AND NOT EXISTS ${prefix}/lib/lib${name}.a)
    message(FATAL_ERROR "pkg-config names ${library}, which the installed tree lacks")
  endif()
endforeach()

if(C_COMPILER)
  run(${PKG_CONFIG} --cflags quiran_kernel_check)
  separate_arguments(cflags UNIX_COMMAND "${output}")
  run(${PKG_CONFIG} --libs quiran_kernel_check)
  separate_arguments(libs UNIX_COMMAND "${output}")
  separate_arguments(flags UNIX_COMMAND "${FLAGS}")
  run(${C_COMPILER} ${flags} -std=c11 -Wall -Werror ${cflags} -c ${SOURCE} -o ${WORK_DIR}/program.o)
  # The library is C++ behind its C interface: a C++ driver links it.
  run(${CXX_COMPILER} ${flags} ${WORK_DIR}/program.o ${libs} -o ${WORK_DIR}/program)
  run(${WORK_DIR}/program ${prefix}/lib/libquiran_bridge.so)
  if(NOT output MATCHES "26 checks: 26 passed, 0 failed\n$")
    message(FATAL_ERROR "the program built against the installed kit gave:\n${output}")
  endif()
endif()

# The installed command finds the installed module by itself.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${prefix}/${tool} --adapter ${prefix}/${adapter}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "26 checks: 26 passed, 0 failed\r?\n$")
  message(FATAL_ERROR "the installed quiran-kernel-check gave ${result}:\n${output}${errors}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
