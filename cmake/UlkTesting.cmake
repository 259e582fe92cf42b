# GoogleTest for every lane and one way to register a test program with CTest.
include(GoogleTest)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # No MinGW build of GoogleTest ships with Debian: build it from its source package.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # It defines the GTest:: names itself.
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # One persistent server for the whole run: a server started on demand keeps every
  # test program waiting for it at exit.
  foreach(step start stop)
    add_test(NAME wine.session.${step} COMMAND ${CMAKE_COMMAND} -E env ${ULK_WINE_ENVIRONMENT}
      sh ${PROJECT_SOURCE_DIR}/cmake/wine-session.sh ${step}
      ${PROJECT_BINARY_DIR}/wine-session.log)
  endforeach()
  set_tests_properties(wine.session.start wine.session.stop PROPERTIES TIMEOUT 120)
  set_tests_properties(wine.session.start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine.session.stop PROPERTIES FIXTURES_CLEANUP wine)
  set(ULK_TEST_FIXTURES wine)
endif()

# Builds a GoogleTest program from the given sources and registers each of its tests.
function(ulk_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} ulk_sim ulk_test_headers ulk_sanitizer_options
    GTest::gmock GTest::gtest GTest::gtest_main ulk_warnings)
  set(properties TIMEOUT 600)
  if(ULK_TEST_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED ${ULK_TEST_FIXTURES})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
endfunction()

# Registers a test that runs a CMake script with the given definitions.
function(ulk_add_script_test name script)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} ${ARGN} -P ${script})
endfunction()
