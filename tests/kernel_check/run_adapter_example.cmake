# Builds the installed example adapter (examples/kernel_adapter) from the installed tree
# alone, as a kernel team starts from it: with the package's header-only target, then with
# the header-only pkg-config package. The adapter must link nothing of the kit, and the
# installed quiran-kernel-check must pass it.
#
# Definitions: BUILD_DIR WORK_DIR GENERATOR MAKE_PROGRAM BUILD_TYPE C_COMPILER CXX_COMPILER
# TOOLCHAIN_FILE (may be empty) C_FLAGS (the lane's C flags) FLAGS ('|'-separated sanitizer
# flags of the lane, may be empty) EMULATOR ('|'-separated, may be empty) READELF OBJDUMP
# WIN32
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/install_steps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
install_build(${BUILD_DIR} ${prefix})
set(example ${prefix}/share/doc/quiran_bridge/examples/kernel_adapter)
require_installed(${example} CMakeLists.txt adapter.c my_kernel.h my_kernel.cpp)
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" " " flags "${FLAGS}")

# ---- With CMake: the example's own list, nothing but the installed tree on its paths.
set(build ${WORK_DIR}/build)
if(WIN32)
  set(compilers -DCMAKE_TOOLCHAIN_FILE=${prefix}/lib/cmake/QuiranBridge/windows-toolchain.cmake)
elseif(TOOLCHAIN_FILE)
  set(compilers -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_PREFIX_PATH=${prefix})
else()
  set(compilers -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix})
endif()
# A sanitizer lane's kit is instrumented: the example is built the same way (flags given
# only then, so that a toolchain file's own flags stand).
if(flags)
  list(APPEND compilers "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${flags}")
endif()
run(${CMAKE_COMMAND} -S ${example} -B ${build} -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${compilers}
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
run(${CMAKE_COMMAND} --build ${build} --verbose)
set(build_log "${output}")
if(WIN32)
  set(adapter libmy_kernel_adapter.dll)
  set(kernel libmy_kernel.dll)
  set(tool ${prefix}/bin/quiran-kernel-check.exe)
else()
  set(adapter libmy_kernel_adapter.so)
  set(kernel libmy_kernel.so)
  set(tool ${prefix}/bin/quiran-kernel-check)
endif()

# adapter_links_nothing(file): the libraries that `file` needs name the stand-in kernel
# and none of the kit's, nor (Linux) the C++ run time that linking the kit brings.
function(adapter_links_nothing file)
  if(WIN32)
    run(${OBJDUMP} -p ${file})
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" needed "${output}")
  else()
    run(${READELF} -d ${file})
    string(REGEX MATCHALL "\\(NEEDED\\)[^\r\n]+" needed "${output}")
  endif()
  string(REPLACE ";" "\n" needed "${needed}")
  if(needed MATCHES "quiran|ulk|c\\+\\+" OR NOT needed MATCHES "my_kernel")
    message(FATAL_ERROR "${file} should need the kernel and nothing of the kit; it needs:\n${needed}")
  endif()
endfunction()
# The adapter's link line names no library of the kit (the kit's are static: the line,
# not the file, shows one linked in).
string(REGEX MATCH "[^\r\n]*-o [^ \r\n]*${adapter}[^\r\n]*" link_line "${build_log}")
if(link_line STREQUAL "")
  message(FATAL_ERROR "no link line of ${adapter} in the build's output:\n${build_log}")
endif()
if(link_line MATCHES "(lib|-l)(quiran|ulk)[A-Za-z0-9_]*")
  message(FATAL_ERROR "the adapter is linked with ${CMAKE_MATCH_0} of the kit:\n${link_line}")
endif()
adapter_links_nothing(${build}/${adapter})

# The command loads the adapter; the adapter's kernel lies beside it, in the folder the
# command runs in (Windows finds a DLL's DLLs there).
execute_process(COMMAND ${emulator} ${tool} --adapter ./${adapter} WORKING_DIRECTORY ${build}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "checks: ([0-9]+) passed, 0 failed\r?\n$")
  message(FATAL_ERROR "quiran-kernel-check on the example adapter gave ${result}:\n${output}${errors}")
endif()

# ---- With pkg-config: the header-only package's flags, and no library of its own.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --libs quiran_kernel_check_adapter)
string(STRIP "${output}" libs)
if(NOT libs STREQUAL "")
  message(FATAL_ERROR "the header-only package names libraries: ${libs}")
endif()
run(${PKG_CONFIG} --cflags quiran_kernel_check_adapter)
separate_arguments(cflags UNIX_COMMAND "${output}")
# The lane's own C flags (-m32 on linux32) and its sanitizer's.
separate_arguments(flag_list UNIX_COMMAND "${C_FLAGS} ${flags}")
if(WIN32)
  set(kernel_link ${build}/libmy_kernel.dll.a)
  set(shell_adapter ${WORK_DIR}/pkg_config_adapter.dll)
else()
  set(kernel_link ${build}/${kernel})
  set(shell_adapter ${WORK_DIR}/pkg_config_adapter.so)
  list(APPEND flag_list -fPIC)
endif()
run(${C_COMPILER} ${flag_list} -std=c11 -Wall -Wextra -Werror ${cflags} -I${example}
  -c ${example}/adapter.c -o ${WORK_DIR}/adapter.o)
run(${C_COMPILER} ${flag_list} -shared ${WORK_DIR}/adapter.o ${kernel_link} -o ${shell_adapter})
adapter_links_nothing(${shell_adapter})
file(REMOVE_RECURSE ${WORK_DIR})
