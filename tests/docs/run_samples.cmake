# Every code sample of README.md and docs/*.md, checked as a reader would use it: the
# programs and builds are built against this build's installed tree and run, the shell
# commands' names are checked (or, where a page says so, the commands are run), the
# output a page shows is held to the output the tests expect, and every link of the
# pages, CHANGELOG.md's too, leads somewhere in the source tree and in the installed one.
# In a folder of its own that is emptied first and removed when everything passed.
#
# Definitions: SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR MAKE_PROGRAM BUILD_TYPE C_COMPILER
# CXX_COMPILER TOOLCHAIN_FILE (may be empty) FLAGS ('|'-separated compile and link flags of
# the lane, may be empty) EMULATOR ('|'-separated, may be empty) EXECUTABLE_SUFFIX WIN32
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/install_steps.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/doc_samples.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sample_commands.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sample_output.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/page_links.cmake)

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" " " flags "${FLAGS}")
if(WIN32)
  set(platform windows)
else()
  set(platform linux)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(samples ${WORK_DIR}/samples)
file(MAKE_DIRECTORY ${samples})

# ---- The samples of every page.
set(records "")
file(GLOB pages RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/docs/*.md)
list(SORT pages)
foreach(page README.md ${pages})
  doc_samples_read(${SOURCE_DIR}/${page} ${page} ${samples} records)
endforeach()

set(PREFIX ${WORK_DIR}/prefix)
install_build(${BUILD_DIR} ${PREFIX})
set(kernel_adapter_example ${PREFIX}/share/doc/quiran_bridge/examples/kernel_adapter)
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/lib/pkgconfig)
# Paths into build/LANE/ are checked when this build is one of them.
get_filename_component(build_parent ${BUILD_DIR} DIRECTORY)
set(LANE "")
if(build_parent STREQUAL "${SOURCE_DIR}/build")
  get_filename_component(LANE ${BUILD_DIR} NAME)
endif()

set(configure_common -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
if(WIN32)
  # As integrating.md says a Windows host is configured.
  set(compilers -DCMAKE_TOOLCHAIN_FILE=${PREFIX}/lib/cmake/QuiranBridge/windows-toolchain.cmake)
elseif(TOOLCHAIN_FILE)
  set(compilers -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_PREFIX_PATH=${PREFIX})
else()
  set(compilers -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${PREFIX})
endif()
# A sanitizer lane's kit and module are instrumented: the samples are built the same way.
if(flags)
  list(APPEND compilers "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}" "-DCMAKE_SHARED_LINKER_FLAGS=${flags}")
endif()

set_property(GLOBAL PROPERTY doc_samples_failures "")
set(files "")
set(source_tree_samples "")
set(run_number 0)
foreach(record IN LISTS records)
  string(REPLACE "|" ";" fields "${record}")
  list(GET fields 0 kind)
  list(GET fields 1 argument)
  list(GET fields 2 where)
  list(GET fields 3 saved)
  if(kind STREQUAL "file")
    if(argument MATCHES "^source-tree/")
      list(APPEND source_tree_samples ${saved})
    else()
      list(APPEND files ${argument})
    endif()
  elseif((kind STREQUAL "commands" OR kind STREQUAL "run") AND
         NOT argument STREQUAL "" AND NOT argument STREQUAL platform)
    message("${where}: for ${argument} lanes, not checked here")
  elseif(kind STREQUAL "commands")
    doc_samples_check_commands(${saved} ${where})
  elseif(kind STREQUAL "output")
    doc_samples_check_output(${saved} ${argument} ${where})
  elseif(kind STREQUAL "run")
    # As the page has it, with <prefix> the installed tree, this lane's compilers and
    # flags, and this CMake first on the path.
    math(EXPR run_number "${run_number} + 1")
    set(folder ${WORK_DIR}/run/${run_number})
    file(MAKE_DIRECTORY ${folder})
    file(READ ${saved} script)
    string(REPLACE "<prefix>" "${PREFIX}" script "${script}")
    file(WRITE ${folder}/commands.sh "set -e\n${script}")
    get_filename_component(cmake_dir ${CMAKE_COMMAND} DIRECTORY)
    set(environment "PATH=${cmake_dir}:$ENV{PATH}" CMAKE_GENERATOR=${GENERATOR}
      CC=${C_COMPILER} CXX=${CXX_COMPILER} "CFLAGS=${flags}" "CXXFLAGS=${flags}"
      "LDFLAGS=${flags}")
    if(TOOLCHAIN_FILE)
      list(APPEND environment CMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
    endif()
    message("${where}: running the commands in ${folder}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} sh ${folder}/commands.sh
      WORKING_DIRECTORY ${folder} RESULT_VARIABLE result OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      doc_samples_fail(${where} "the commands failed (${result}):\n${output}")
    endif()
  endif()
endforeach()
# ---- The installed example adapter is the page's, word for word: a kernel team that
# starts from either starts from the same text.
file(READ ${samples}/kernel-check/adapter.c page_adapter)
file(READ ${kernel_adapter_example}/adapter.c example_adapter)
if(NOT page_adapter STREQUAL example_adapter)
  doc_samples_fail(docs/kernel-check.md
    "the minimal adapter differs from the installed examples/kernel_adapter/adapter.c")
endif()
# ---- The links of every page, in the source tree and as installed.
doc_links_check_tree(${SOURCE_DIR} README.md CHANGELOG.md ${pages})
doc_links_check_tree(${PREFIX}/share/doc/quiran_bridge README.md CHANGELOG.md ${pages})

get_property(failures GLOBAL PROPERTY doc_samples_failures)
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "samples that do not hold:\n${failures}")
endif()

# ---- The lines that take the source tree in, each in a project of its own (configured).
set(number 0)
foreach(sample IN LISTS source_tree_samples)
  math(EXPR number "${number} + 1")
  set(project ${WORK_DIR}/source-tree/${number})
  file(MAKE_DIRECTORY ${project}/third_party)
  file(COPY ${CMAKE_CURRENT_LIST_DIR}/source_tree/CMakeLists.txt DESTINATION ${project})
  file(CREATE_LINK ${SOURCE_DIR} ${project}/third_party/quiran_bridge SYMBOLIC)
  if(WIN32)
    set(tree_compilers -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  else()
    set(tree_compilers ${compilers})
  endif()
  message("configuring the source tree's sample ${sample}")
  run(${CMAKE_COMMAND} -S ${project} -B ${project}/build ${configure_common} ${tree_compilers}
    -DSAMPLE=${sample})
endforeach()

# ---- The programs and builds, against the installed tree.
string(REPLACE ";" "|" files "${files}")
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/project -B ${WORK_DIR}/build
  ${configure_common} ${compilers} -DSAMPLES_DIR=${samples} "-DSAMPLE_FILES=${files}"
  -DKERNEL_CHECK=${PREFIX}/bin/quiran-kernel-check${EXECUTABLE_SUFFIX}
  -DKERNEL_ADAPTER_EXAMPLE=${kernel_adapter_example})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# sample_run(name folder expected program argument...), as the project lists them.
function(sample_run name folder expected)
  execute_process(COMMAND ${emulator} ${ARGN} WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(REPLACE "\r" "" output "${output}")
  message("${name}:\n${output}")
  if(NOT result EQUAL 0 OR NOT output MATCHES "${expected}")
    message(FATAL_ERROR "the sample ${name} gave ${result}, not '${expected}':\n${output}${errors}")
  endif()
endfunction()
include(${WORK_DIR}/build/generated/runs.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
