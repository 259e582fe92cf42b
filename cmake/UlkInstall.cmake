# What a host team takes from this project, and how it gets it: the module, the public
# headers and the kit (simulated kernel and recording host) as a static library.
#
#   - In a build that takes this project in with add_subdirectory or FetchContent, the
#     targets QuiranBridge::headers, QuiranBridge::sim, QuiranBridge::sim_c,
#     QuiranBridge::sim_c_shared, QuiranBridge::module and QuiranBridge::kernel_check
#     (sim/kernel_check) exist at once, with quiran_bridge_copy_module().
#   - `cmake --install` lays out the same under GNUInstallDirs, with a CMake package
#     (find_package(QuiranBridge CONFIG)), pkg-config files for the headers (with the
#     module's path), the kit and its C shim, and on Windows a toolchain file for hosts.
#
# Included right after the module and the kit are defined; the install rules run at the
# end of the top-level folder, when every tool exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Where the kit's headers go: they include one another and the run-time headers by paths
# from their include roots ("sim/...", "ulk/rtl/...", "platform/..."), so they keep that
# layout under one folder; the public headers they include are installed beside it.
set(ULK_KIT_INCLUDE_SUBDIR quiran_bridge_sim)

# The process heap of the shipped module, for programs that link the kit outside this
# build: the kit's host frees what the module leaves in a variant through it.
add_library(ulk_sim_heap STATIC $<TARGET_OBJECTS:quiran_system_heap>)
set_target_properties(ulk_sim_heap PROPERTIES LINKER_LANGUAGE CXX)

add_library(quiran_bridge_kit INTERFACE)
target_link_libraries(quiran_bridge_kit INTERFACE ulk_sim ulk_sim_heap quiran_bridge_headers)

add_library(QuiranBridge::headers ALIAS quiran_bridge_headers)
add_library(QuiranBridge::sim ALIAS quiran_bridge_kit)
add_library(QuiranBridge::sim_c ALIAS quiran_sim_c)
add_library(QuiranBridge::sim_c_shared ALIAS quiran_sim_c_shared)
add_library(QuiranBridge::module ALIAS quiran_bridge)
include(QuiranBridgeCopyModule)

# The test build of the module is for this project's own tests only.
if(NOT ULK_BUILD_TESTS)
  set_target_properties(quiran_bridge_test quiran_heap_seam quiran_new_seam PROPERTIES
    EXCLUDE_FROM_ALL ON)
endif()

function(ulk_install_rules)
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QuiranBridge)

  install(TARGETS quiran_bridge
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/module/quiran_bridge.def
      DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()

  # The public headers as include/quiran_bridge/, with the one the build writes (the
  # version).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/contracts/quiran_bridge
    ${PROJECT_BINARY_DIR}/include/quiran_bridge DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  # The kit, the platform layer that its run-time code calls into (linked after the kit),
  # and the kit's C shim for hosts written in C.
  install(TARGETS ulk_sim ulk_sim_heap ulk_platform quiran_sim_c
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The C shim as a shared library too, for hosts in other languages; on Windows the DLL
  # beside the module, with its import library and export list.
  install(TARGETS quiran_sim_c_shared
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/sim/c_api/quiran_sim_c.def
      DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  set(kit_include ${CMAKE_INSTALL_INCLUDEDIR}/${ULK_KIT_INCLUDE_SUBDIR})
  foreach(folder sim include/ulk platform)
    get_filename_component(name ${folder} NAME)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/ DESTINATION ${kit_include}/${name}
      FILES_MATCHING PATTERN "*.h" PATTERN "seam_control.h" EXCLUDE)
  endforeach()

  if(TARGET quiran-sim)
    install(TARGETS quiran-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  # The pages keep the source tree's layout, so that the links of README.md and
  # CHANGELOG.md into docs/ lead to them.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  # The examples as a host team builds them against the package; the folder's own list
  # only wires them into this build's tests.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
    REGEX "/examples/CMakeLists\\.txt$" EXCLUDE)

  # The package: hand-written imported targets, so that it describes only what a host
  # needs and none of this build's internal targets. Names written out, so that the
  # files need no generator step.
  if(WIN32)
    set(ULK_MODULE_FILE ${CMAKE_INSTALL_BINDIR}/quiran_bridge.dll)
  else()
    set(ULK_MODULE_FILE ${CMAKE_INSTALL_LIBDIR}/libquiran_bridge.so)
  endif()
  if(WIN32)
    set(ULK_SIM_C_SHARED_FILE ${CMAKE_INSTALL_BINDIR}/quiran_sim_c.dll)
    set(ULK_SIM_C_SHARED_IMPLIB ${CMAKE_INSTALL_LIBDIR}/libquiran_sim_c.dll.a)
  else()
    set(ULK_SIM_C_SHARED_FILE ${CMAKE_INSTALL_LIBDIR}/libquiran_sim_c.so)
    set(ULK_SIM_C_SHARED_IMPLIB "")
  endif()
  foreach(archive ulk_sim ulk_sim_heap ulk_platform quiran_sim_c)
    string(TOUPPER ${archive} name)
    set(${name}_FILE
      ${CMAKE_INSTALL_LIBDIR}/${CMAKE_STATIC_LIBRARY_PREFIX}${archive}${CMAKE_STATIC_LIBRARY_SUFFIX})
  endforeach()
  set(ULK_KIT_INCLUDE ${kit_include})
  set(ULK_DL_LIBS ${CMAKE_DL_LIBS})
  # What a C program that links the kit's C shim needs of the C++ run time, since a C
  # linker does not add it: the library of the compiler that built the kit.
  set(ULK_CXX_RUNTIME_LIBS "stdc++ m")
  # What links after the kit's archives in a plain command line (pkg-config).
  if(WIN32)
    set(ULK_PC_SYSTEM_LIBS "-lstdc++ -lm")
  else()
    set(ULK_PC_SYSTEM_LIBS "-lstdc++ -lm -pthread")
    foreach(library ${CMAKE_DL_LIBS})
      string(APPEND ULK_PC_SYSTEM_LIBS " -l${library}")
    endforeach()
  endif()
  # A program linked to the shared kit finds it where it is installed.
  if(WIN32)
    set(ULK_PC_RUN_PATH "")
  else()
    set(ULK_PC_RUN_PATH " -Wl,-rpath,\${libdir}")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(ULK_PACKAGE_BITS 32)
  else()
    set(ULK_PACKAGE_BITS 64)
  endif()
  # Both files find the prefix from where they lie, so the tree can move (packages).
  file(RELATIVE_PATH ULK_PACKAGE_TO_PREFIX /prefix/${package_dir} /prefix)
  file(RELATIVE_PATH ULK_PKGCONFIG_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" ULK_PACKAGE_TO_PREFIX ${ULK_PACKAGE_TO_PREFIX})
  string(REGEX REPLACE "/$" "" ULK_PKGCONFIG_TO_PREFIX ${ULK_PKGCONFIG_TO_PREFIX})
  set(generated ${PROJECT_BINARY_DIR}/package)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/QuiranBridgeConfig.cmake.in
    ${generated}/QuiranBridgeConfig.cmake @ONLY)
  # Any bitness passes the version file, so that the package file itself refuses one of
  # the other bitness, saying which the package is for.
  write_basic_package_version_file(${generated}/QuiranBridgeConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  install(FILES ${generated}/QuiranBridgeConfig.cmake
    ${generated}/QuiranBridgeConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/QuiranBridgeCopyModule.cmake DESTINATION ${package_dir})

  # pkg-config: the headers (and the module's path), the kit, the kit's C shim, static
  # and shared.
  foreach(pc quiran_bridge quiran_bridge_sim quiran_bridge_sim_c quiran_bridge_sim_c_shared)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${generated}/${pc}.pc @ONLY)
    install(FILES ${generated}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endforeach()

  # A 32-bit Linux host is built with the multilib compilers, as this build was.
  if(NOT WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/linux32.cmake DESTINATION ${package_dir}
      RENAME linux32-toolchain.cmake)
  endif()

  # A Windows host is cross-built with the same compilers as this build: the toolchain
  # file says which, links statically and finds this package from where it lies.
  if(WIN32)
    set(ULK_PACKAGE_DIR ${package_dir})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/QuiranBridgeWindowsToolchain.cmake.in
      ${generated}/windows-toolchain.cmake @ONLY)
    install(FILES ${generated}/windows-toolchain.cmake DESTINATION ${package_dir})
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ulk_install_rules)

include(UlkPackaging)

# The kernel check (sim/kernel_check/): its libraries, the simulated kernel's adapter,
# the command, a file of imported targets that the package's config loads, and a
# pkg-config file of its own.
function(ulk_install_kernel_check)
  if(NOT TARGET quiran_kernel_check)
    return()
  endif()
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QuiranBridge)
  install(TARGETS quiran_kernel_check quiran_kernel_check_sim
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS quiran_kernel_check_sim_adapter
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(TARGET quiran-kernel-check)
    install(TARGETS quiran-kernel-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  set(ULK_KERNEL_CHECK_FILE ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:quiran_kernel_check>)
  set(ULK_KERNEL_CHECK_SIM_FILE
    ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:quiran_kernel_check_sim>)
  if(WIN32)
    set(ULK_KERNEL_CHECK_ADAPTER_FILE
      ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:quiran_kernel_check_sim_adapter>)
  else()
    set(ULK_KERNEL_CHECK_ADAPTER_FILE
      ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:quiran_kernel_check_sim_adapter>)
  endif()
  set(ULK_KERNEL_CHECK_INCLUDE ${CMAKE_INSTALL_INCLUDEDIR}/${ULK_KIT_INCLUDE_SUBDIR})
  set(generated ${PROJECT_BINARY_DIR}/package)
  configure_file(${PROJECT_SOURCE_DIR}/sim/kernel_check/QuiranBridgeKernelCheck.cmake.in
    ${generated}/QuiranBridgeKernelCheck.cmake.in2 @ONLY)
  file(GENERATE OUTPUT ${generated}/QuiranBridgeKernelCheck.cmake
    INPUT ${generated}/QuiranBridgeKernelCheck.cmake.in2)
  install(FILES ${generated}/QuiranBridgeKernelCheck.cmake DESTINATION ${package_dir})

  # The run time's own static library where the build keeps it apart, then the system's.
  set(ULK_KERNEL_CHECK_EXTRA_LIBS "")
  if(TARGET ulk_platform)
    get_target_property(type ulk_platform TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      string(APPEND ULK_KERNEL_CHECK_EXTRA_LIBS "-lulk_platform")
    endif()
  endif()
  if(NOT WIN32)
    string(APPEND ULK_KERNEL_CHECK_EXTRA_LIBS " -pthread")
    foreach(library ${CMAKE_DL_LIBS})
      string(APPEND ULK_KERNEL_CHECK_EXTRA_LIBS " -l${library}")
    endforeach()
  endif()
  file(RELATIVE_PATH ULK_PKGCONFIG_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" ULK_PKGCONFIG_TO_PREFIX ${ULK_PKGCONFIG_TO_PREFIX})
  configure_file(${PROJECT_SOURCE_DIR}/sim/kernel_check/quiran_kernel_check.pc.in
    ${generated}/quiran_kernel_check.pc @ONLY)
  install(FILES ${generated}/quiran_kernel_check.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  # The header alone, for an adapter: no Libs.
  configure_file(${PROJECT_SOURCE_DIR}/sim/kernel_check/quiran_kernel_check_adapter.pc.in
    ${generated}/quiran_kernel_check_adapter.pc @ONLY)
  install(FILES ${generated}/quiran_kernel_check_adapter.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ulk_install_kernel_check)
