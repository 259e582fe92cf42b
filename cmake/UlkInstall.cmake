# What a host team takes from this project, and how it gets it: the module, the public
# headers and the kit (simulated kernel and recording host) as a static library.
#
#   - In a build that takes this project in with add_subdirectory or FetchContent, the
#     targets QuiranBridge::headers, QuiranBridge::sim and QuiranBridge::module exist at
#     once (below).
#   - `cmake --install` lays out the same three under GNUInstallDirs, with a CMake package
#     (find_package(QuiranBridge CONFIG)) and a pkg-config file for the headers.
#
# Included right after the module and the kit are defined; the install rules run at the
# end of the top-level folder, when every tool exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public include tree, installed as it is.
set(ULK_PUBLIC_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/include/quiran_bridge)
# Where the kit's headers go: they include one another, the contracts and the run-time
# headers by paths from the source root, so they keep that layout under one folder.
set(ULK_KIT_INCLUDE_SUBDIR quiran_bridge_sim)

# The process heap of the shipped module, for programs that link the kit outside this
# build: the kit's host frees what the module leaves in a variant through it.
add_library(ulk_sim_heap STATIC $<TARGET_OBJECTS:quiran_system_heap>)
set_target_properties(ulk_sim_heap PROPERTIES LINKER_LANGUAGE CXX)

# The public headers' target, unless the build defines it already.
if(NOT TARGET quiran_bridge_headers)
  add_library(quiran_bridge_headers INTERFACE)
  target_include_directories(quiran_bridge_headers INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
endif()

add_library(quiran_bridge_kit INTERFACE)
target_link_libraries(quiran_bridge_kit INTERFACE ulk_sim ulk_sim_heap quiran_bridge_headers)

add_library(QuiranBridge::headers ALIAS quiran_bridge_headers)
add_library(QuiranBridge::sim ALIAS quiran_bridge_kit)
add_library(QuiranBridge::module ALIAS quiran_bridge)

# The test build of the module is for this project's own tests only.
if(NOT ULK_BUILD_TESTS)
  foreach(piece quiran_bridge_test quiran_heap_seam quiran_new_seam)
    if(TARGET ${piece})
      set_target_properties(${piece} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endif()

# The tools that exist in this tree; each is installed when its target is defined.
set(ULK_INSTALLED_TOOLS quiran-sim ulk-probe)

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

  # The tree as it is, and the headers that the build writes into it (the version).
  foreach(folder ${ULK_PUBLIC_INCLUDE_DIR} ${PROJECT_BINARY_DIR}/include/quiran_bridge)
    if(EXISTS ${folder})
      install(DIRECTORY ${folder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    endif()
  endforeach()

  install(TARGETS ulk_sim ulk_sim_heap ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Static libraries of the run time that the kit's code may call into, where the build
  # keeps them apart; linked after the kit.
  set(ULK_KIT_LINK_FILES "")
  foreach(piece ulk_platform)
    if(TARGET ${piece})
      get_target_property(type ${piece} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        install(TARGETS ${piece} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
        list(APPEND ULK_KIT_LINK_FILES ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${piece}>)
      endif()
    endif()
  endforeach()
  # The kit's C shim, for hosts written in C, where the build has one.
  set(ULK_SIM_C_FILE "")
  if(TARGET quiran_sim_c)
    install(TARGETS quiran_sim_c ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set(ULK_SIM_C_FILE ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:quiran_sim_c>)
  endif()
  set(kit_include ${CMAKE_INSTALL_INCLUDEDIR}/${ULK_KIT_INCLUDE_SUBDIR})
  foreach(folder sim contracts include/ulk platform)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${folder})
      get_filename_component(name ${folder} NAME)
      install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/ DESTINATION ${kit_include}/${name}
        FILES_MATCHING PATTERN "*.h" PATTERN "seam_control.h" EXCLUDE)
    endif()
  endforeach()

  foreach(tool ${ULK_INSTALLED_TOOLS})
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()

  foreach(doc README.md CHANGELOG.md)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
      install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    endif()
  endforeach()
  if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
    # The examples as a host team builds them against the package; the folder's own
    # list only wires them into this build's tests.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
      DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
      REGEX "/examples/CMakeLists\\.txt$" EXCLUDE)
  endif()

  # The package: hand-written imported targets, so that it describes only what a host
  # needs and none of this build's internal targets.
  if(WIN32)
    set(ULK_MODULE_FILE ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:quiran_bridge>)
  else()
    set(ULK_MODULE_FILE ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:quiran_bridge>)
  endif()
  set(ULK_SIM_FILE ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:ulk_sim>)
  set(ULK_SIM_HEAP_FILE ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:ulk_sim_heap>)
  set(ULK_KIT_INCLUDE ${kit_include})
  set(ULK_DL_LIBS ${CMAKE_DL_LIBS})
  # Both files find the prefix from where they lie, so the tree can move (packages).
  file(RELATIVE_PATH ULK_PACKAGE_TO_PREFIX /prefix/${package_dir} /prefix)
  file(RELATIVE_PATH ULK_PKGCONFIG_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" ULK_PACKAGE_TO_PREFIX ${ULK_PACKAGE_TO_PREFIX})
  string(REGEX REPLACE "/$" "" ULK_PKGCONFIG_TO_PREFIX ${ULK_PKGCONFIG_TO_PREFIX})
  set(generated ${PROJECT_BINARY_DIR}/package)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/QuiranBridgeConfig.cmake.in
    ${generated}/QuiranBridgeConfig.cmake.in2 @ONLY)
  file(GENERATE OUTPUT ${generated}/QuiranBridgeConfig.cmake
    INPUT ${generated}/QuiranBridgeConfig.cmake.in2)
  write_basic_package_version_file(${generated}/QuiranBridgeConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${generated}/QuiranBridgeConfig.cmake
    ${generated}/QuiranBridgeConfigVersion.cmake DESTINATION ${package_dir})

  configure_file(${PROJECT_SOURCE_DIR}/cmake/quiran_bridge.pc.in
    ${generated}/quiran_bridge.pc @ONLY)
  install(FILES ${generated}/quiran_bridge.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ulk_install_rules)

include(UlkPackaging)
