# Builds and runs a host team's programs against this build, in a folder of its own that
# is emptied first and removed when everything passed:
#   MODE=installed     installs this build into the folder and, from the installed tree
#                      alone: checks the package files and the pkg-config files, compiles
#                      C and C++ against the public headers, builds the C example with
#                      pkg-config flags only, has a project for another platform refused,
#                      builds both installed examples as projects of their own, and
#                      runs the Python example, which finds the module and the shared
#                      kit through pkg-config;
#   MODE=subdirectory  takes the source tree in with add_subdirectory;
#   MODE=fetchcontent  takes it in with FetchContent (configured only: the build is the
#                      subdirectory mode's).
# Then it runs the example hosts that were built.
#
# Definitions: MODE SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR MAKE_PROGRAM BUILD_TYPE
# C_COMPILER CXX_COMPILER C_FLAGS EXE_LINKER_FLAGS TOOLCHAIN_FILE (may be empty)
# EMULATOR ('|'-separated, may be empty) EXECUTABLE_SUFFIX VERSION WIN32 POINTER_SIZE
# PYTHON (a python3 that can load this build's libraries, or empty)
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/install_steps.cmake)

string(REPLACE "|" ";" emulator "${EMULATOR}")
# Runs an example host and checks that it reports success.
function(run_host program expected)
  run(${emulator} ${program} ${ARGN})
  message("${output}")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "${program} did not pass")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(configure_common -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
if(TOOLCHAIN_FILE)
  set(compilers -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
else()
  set(compilers -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(exe_linker_flags UNIX_COMMAND "${EXE_LINKER_FLAGS}")
if(WIN32)
  set(module_name quiran_bridge.dll)
  set(module_dir bin)
else()
  set(module_name libquiran_bridge.so)
  set(module_dir lib)
endif()

if(NOT MODE STREQUAL "installed")
  set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer/project -B ${WORK_DIR}/build
    ${configure_common} ${compilers} -DQUIRAN_BRIDGE_EXAMPLES_DIR=${SOURCE_DIR}/examples
    -DQUIRAN_BRIDGE_SOURCE_DIR=${SOURCE_DIR})
  if(MODE STREQUAL "fetchcontent")
    list(APPEND configure -DQUIRAN_BRIDGE_FETCH=ON)
  elseif(NOT MODE STREQUAL "subdirectory")
    message(FATAL_ERROR "MODE must be installed, subdirectory or fetchcontent, not '${MODE}'")
  endif()
  run(${configure})
  if(MODE STREQUAL "fetchcontent")
    # What FetchContent does differently from add_subdirectory happens at configure time
    # (the targets it must give are checked there); the build that follows is the same
    # build, which the subdirectory mode makes and runs.
    file(REMOVE_RECURSE ${WORK_DIR})
    return()
  endif()
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  # Tests, tools and benchmarks stay off in a project that is not the top level.
  foreach(unwanted platform_tests quiran-sim quiran_bridge_test)
    file(GLOB_RECURSE built ${WORK_DIR}/build/*/${unwanted}${EXECUTABLE_SUFFIX}
      ${WORK_DIR}/build/*/${unwanted}.dll ${WORK_DIR}/build/*/lib${unwanted}.so)
    if(built)
      message(FATAL_ERROR "${unwanted} was built by a project that is not the top level")
    endif()
  endforeach()
  run_host(${WORK_DIR}/build/host_cpp/host_cpp${EXECUTABLE_SUFFIX} "host_cpp: all steps passed")
  run_host(${WORK_DIR}/build/host_c/host_c${EXECUTABLE_SUFFIX} "; ok")
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

# ---- From the installed tree alone.
set(prefix ${WORK_DIR}/prefix)
install_build(${BUILD_DIR} ${prefix})

set(package ${prefix}/lib/cmake/QuiranBridge)
set(expected ${module_dir}/${module_name})
if(NOT WIN32 AND POINTER_SIZE EQUAL 4)
  list(APPEND expected lib/cmake/QuiranBridge/linux32-toolchain.cmake)
endif()
if(WIN32)
  set(shared_kit bin/quiran_sim_c.dll)
  list(APPEND expected lib/quiran_bridge.def lib/cmake/QuiranBridge/windows-toolchain.cmake
    lib/libquiran_sim_c.dll.a lib/quiran_sim_c.def)
else()
  set(shared_kit lib/libquiran_sim_c.so)
endif()
list(APPEND expected ${shared_kit} lib/pkgconfig/quiran_bridge_sim_c_shared.pc
  share/doc/quiran_bridge/examples/host_python/host.py)
list(APPEND expected lib/libulk_sim.a lib/libulk_sim_heap.a lib/libquiran_sim_c.a
  include/quiran_bridge_sim/sim/kernel/kernel.h include/quiran_bridge_sim/ulk/rtl/variant.h
  include/quiran_bridge_sim/sim/c_api/quiran_sim_c.h
  include/quiran_bridge/quiran_bridge.h include/quiran_bridge/version.h
  include/quiran_bridge/variant_value.h
  lib/cmake/QuiranBridge/QuiranBridgeConfig.cmake
  lib/cmake/QuiranBridge/QuiranBridgeConfigVersion.cmake
  lib/pkgconfig/quiran_bridge.pc lib/pkgconfig/quiran_bridge_sim.pc
  lib/pkgconfig/quiran_bridge_sim_c.pc share/doc/quiran_bridge/README.md
  share/doc/quiran_bridge/examples/host_c/CMakeLists.txt
  share/doc/quiran_bridge/examples/host_cpp/CMakeLists.txt)
require_installed(${prefix} ${expected})
if(EXISTS ${prefix}/bin/quiran_bridge_test.dll OR
   EXISTS ${prefix}/lib/libquiran_bridge_test.so)
  message(FATAL_ERROR "the test build of the module was installed")
endif()
# The tree can move: nothing in the package files names the build.
file(GLOB package_files ${package}/*.cmake ${prefix}/lib/pkgconfig/*.pc)
foreach(file ${package_files})
  file(READ ${file} text)
  string(FIND "${text}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${file} names the build folder ${BUILD_DIR}")
  endif()
endforeach()

# The pkg-config files lie next to the tree they describe, wherever that is.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
foreach(pc quiran_bridge quiran_bridge_sim quiran_bridge_sim_c quiran_bridge_sim_c_shared)
  run(${PKG_CONFIG} --modversion ${pc})
  string(STRIP "${output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports ${pc} version '${pc_version}', not ${VERSION}")
  endif()
endforeach()
run(${PKG_CONFIG} --cflags quiran_bridge)
string(STRIP "${output}" cflags)
string(REGEX REPLACE "^-I" "" include_dir "${cflags}")
get_filename_component(include_dir "${include_dir}" REALPATH)
get_filename_component(expected_include "${prefix}/include" REALPATH)
if(NOT include_dir STREQUAL expected_include)
  message(FATAL_ERROR "pkg-config gives '${cflags}', not -I${expected_include}")
endif()
# The installed paths that a host loads at run time.
function(check_pc_path variable package file)
  run(${PKG_CONFIG} --variable=${variable} ${package})
  string(STRIP "${output}" path)
  get_filename_component(path "${path}" REALPATH)
  get_filename_component(expected_path "${prefix}/${file}" REALPATH)
  if(NOT path STREQUAL expected_path)
    message(FATAL_ERROR "pkg-config's ${variable} of ${package} is '${path}', not ${expected_path}")
  endif()
  set(path ${path} PARENT_SCOPE)
endfunction()
check_pc_path(module quiran_bridge ${module_dir}/${module_name})
set(module_path ${path})
check_pc_path(library quiran_bridge_sim_c_shared ${shared_kit})

# C and C++ hosts compile against the installed public headers with those flags alone.
separate_arguments(cflag_list UNIX_COMMAND "${cflags}")
run(${C_COMPILER} ${c_flags} -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
  ${cflag_list} ${SOURCE_DIR}/tests/consumer/headers_check.c)
run(${CXX_COMPILER} ${c_flags} -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
  ${cflag_list} ${SOURCE_DIR}/tests/consumer/headers_check.cpp)

# The C example, compiled and linked with the C shim's pkg-config flags alone (and the
# documented -static on Windows), run with the module's path from pkg-config.
set(examples ${prefix}/share/doc/quiran_bridge/examples)
run(${PKG_CONFIG} --cflags --libs quiran_bridge_sim_c)
separate_arguments(sim_c_flags UNIX_COMMAND "${output}")
file(MAKE_DIRECTORY ${WORK_DIR}/pkgconfig)
set(host_c_pc ${WORK_DIR}/pkgconfig/host_c${EXECUTABLE_SUFFIX})
run(${C_COMPILER} ${c_flags} -std=c11 -o ${host_c_pc} ${examples}/host_c/main.c
  ${sim_c_flags} ${exe_linker_flags})
file(COPY ${module_path} DESTINATION ${WORK_DIR}/pkgconfig)
# With no argument: the host finds the module beside itself, from any current folder.
run_host(${host_c_pc} "; ok")

# Linked to the shared kit with its pkg-config flags alone, a program starts without
# LD_LIBRARY_PATH: the flags carry the run path. (Windows has no run path: the DLL goes
# beside the program, as the docs say.)
if(NOT WIN32)
  run(${PKG_CONFIG} --cflags --libs quiran_bridge_sim_c_shared)
  separate_arguments(shared_kit_flags UNIX_COMMAND "${output}")
  set(host_c_shared ${WORK_DIR}/pkgconfig/host_c_shared${EXECUTABLE_SUFFIX})
  run(${C_COMPILER} ${c_flags} -std=c11 -o ${host_c_shared} ${examples}/host_c/main.c
    ${shared_kit_flags} ${exe_linker_flags} -ldl)
  unset(ENV{LD_LIBRARY_PATH})
  run_host(${host_c_shared} "; ok")
endif()

# The installed tools find the installed module by themselves.
if(EXISTS ${prefix}/bin/quiran-sim${EXECUTABLE_SUFFIX})
  run_host(${prefix}/bin/quiran-sim${EXECUTABLE_SUFFIX} "ok: the module behaved")
endif()

# A project for another platform is refused at find_package, saying why: a Linux one of
# the same bitness for a Windows package, one of the other bitness for a Linux package.
if((WIN32 AND POINTER_SIZE EQUAL 4) OR (NOT WIN32 AND POINTER_SIZE EQUAL 8))
  set(other -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/linux32.cmake)
else()
  set(other -DCMAKE_C_COMPILER=cc)
endif()
if(WIN32)
  set(reason "is for Windows")
elseif(POINTER_SIZE EQUAL 4)
  set(reason "is for Linux 32-bit")
else()
  set(reason "is for Linux 64-bit")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer/mismatch
  -B ${WORK_DIR}/mismatch ${configure_common} ${other} -DQuiranBridge_DIR=${package}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0 OR NOT output MATCHES "${reason}")
  message(FATAL_ERROR
    "a project for another platform was not refused with '${reason}' (${result}):\n${output}")
endif()

# The Windows toolchain file refuses a QuiranBridge_DIR that names another package,
# saying why, instead of passing over it.
if(WIN32)
  file(MAKE_DIRECTORY ${WORK_DIR}/another-package)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${examples}/host_c -B ${WORK_DIR}/another
    ${configure_common} -DCMAKE_TOOLCHAIN_FILE=${package}/windows-toolchain.cmake
    -DQuiranBridge_DIR=${WORK_DIR}/another-package
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0 OR NOT output MATCHES "builds against the package it lies in")
    message(FATAL_ERROR
      "another package's QuiranBridge_DIR was not refused (${result}):\n${output}")
  endif()
endif()

# Both installed examples, each a project of its own; on Windows and 32-bit Linux with
# the package's own toolchain file (the Windows one finds the package by itself).
if(WIN32)
  set(compilers -DCMAKE_TOOLCHAIN_FILE=${package}/windows-toolchain.cmake)
elseif(POINTER_SIZE EQUAL 4)
  set(compilers -DCMAKE_TOOLCHAIN_FILE=${package}/linux32-toolchain.cmake
    -DCMAKE_PREFIX_PATH=${prefix})
else()
  list(APPEND compilers -DCMAKE_PREFIX_PATH=${prefix})
endif()
foreach(host host_c host_cpp)
  run(${CMAKE_COMMAND} -S ${examples}/${host} -B ${WORK_DIR}/${host} ${configure_common}
    ${compilers})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${host})
endforeach()
run_host(${WORK_DIR}/host_cpp/host_cpp${EXECUTABLE_SUFFIX} "host_cpp: all steps passed")
run_host(${WORK_DIR}/host_c/host_c${EXECUTABLE_SUFFIX} "; ok")

# The installed Python example, with what pkg-config says alone.
if(PYTHON)
  run(${PYTHON} ${examples}/host_python/host.py)
  message("${output}")
  if(NOT output MATCHES "; ok\n")
    message(FATAL_ERROR "the installed Python host did not pass")
  endif()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
