# Builds and runs a host team's project against this build, in a folder of its own that
# is emptied first and removed when everything passed:
#   MODE=installed     installs this build into the folder, checks the package files and
#                      the pkg-config file, and finds the package from there;
#   MODE=subdirectory  takes the source tree in with add_subdirectory;
#   MODE=fetchcontent  takes it in with FetchContent.
# Then it runs the example host that the project built.
#
# Definitions: MODE SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR MAKE_PROGRAM BUILD_TYPE
# CXX_COMPILER TOOLCHAIN_FILE (may be empty) EMULATOR ('|'-separated, may be empty)
# EXECUTABLE_SUFFIX VERSION WIN32
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer/project -B ${WORK_DIR}/build
  -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DQUIRAN_BRIDGE_EXAMPLES_DIR=${SOURCE_DIR}/examples)
if(TOOLCHAIN_FILE)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
else()
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

if(MODE STREQUAL "installed")
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

  set(package ${prefix}/lib/cmake/QuiranBridge)
  if(WIN32)
    set(expected bin/quiran_bridge.dll lib/quiran_bridge.def)
  else()
    set(expected lib/libquiran_bridge.so)
  endif()
  list(APPEND expected lib/libulk_sim.a lib/libulk_sim_heap.a
    include/quiran_bridge_sim/sim/kernel/kernel.h include/quiran_bridge_sim/ulk/rtl/variant.h
    include/quiran_bridge/quiran_bridge.h include/quiran_bridge/version.h
    lib/cmake/QuiranBridge/QuiranBridgeConfig.cmake
    lib/cmake/QuiranBridge/QuiranBridgeConfigVersion.cmake
    lib/pkgconfig/quiran_bridge.pc share/doc/quiran_bridge/README.md)
  foreach(file ${expected})
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the installed tree lacks ${file}")
    endif()
  endforeach()
  if(EXISTS ${prefix}/bin/quiran_bridge_test.dll OR
     EXISTS ${prefix}/lib/libquiran_bridge_test.so)
    message(FATAL_ERROR "the test build of the module was installed")
  endif()

  # The pkg-config file lies next to the tree it describes, wherever that is.
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
  run(${PKG_CONFIG} --modversion quiran_bridge)
  string(STRIP "${output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version '${pc_version}', not ${VERSION}")
  endif()
  run(${PKG_CONFIG} --cflags quiran_bridge)
  string(STRIP "${output}" cflags)
  string(REGEX REPLACE "^-I" "" include_dir "${cflags}")
  get_filename_component(include_dir "${include_dir}" REALPATH)
  get_filename_component(expected_include "${prefix}/include" REALPATH)
  if(NOT include_dir STREQUAL expected_include)
    message(FATAL_ERROR "pkg-config gives '${cflags}', not -I${expected_include}")
  endif()

  # A C host compiles against the installed public headers with those flags alone.
  separate_arguments(cflag_list UNIX_COMMAND "${cflags}")
  run(${CXX_COMPILER} -x c -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
    ${cflag_list} ${SOURCE_DIR}/tests/consumer/headers_check.c)

  # A cross build finds packages only under its root path: name the package's folder.
  list(APPEND configure -DQuiranBridge_DIR=${package} -DCMAKE_PREFIX_PATH=${prefix})
elseif(MODE STREQUAL "subdirectory")
  list(APPEND configure -DQUIRAN_BRIDGE_SOURCE_DIR=${SOURCE_DIR})
elseif(MODE STREQUAL "fetchcontent")
  list(APPEND configure -DQUIRAN_BRIDGE_SOURCE_DIR=${SOURCE_DIR} -DQUIRAN_BRIDGE_FETCH=ON)
else()
  message(FATAL_ERROR "MODE must be installed, subdirectory or fetchcontent, not '${MODE}'")
endif()

run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
if(NOT MODE STREQUAL "installed")
  # Tests, tools and benchmarks stay off in a project that is not the top level.
  foreach(unwanted unit_tests quiran-sim quiran_bridge_test)
    file(GLOB_RECURSE built ${WORK_DIR}/build/*/${unwanted}${EXECUTABLE_SUFFIX}
      ${WORK_DIR}/build/*/${unwanted}.dll ${WORK_DIR}/build/*/lib${unwanted}.so)
    if(built)
      message(FATAL_ERROR "${unwanted} was built by a project that is not the top level")
    endif()
  endforeach()
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
run(${emulator} ${WORK_DIR}/build/host_cpp/host_cpp${EXECUTABLE_SUFFIX})
message("${output}")
if(NOT output MATCHES "host_cpp: all steps passed")
  message(FATAL_ERROR "the example host did not pass")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
