# GoogleTest for every lane, and one way each to build and register a test program, a fuzz
# target and a script test.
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

if(ULK_BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ULK_BUILD_FUZZERS needs clang, whose libFuzzer the targets link")
endif()

# ulk_add_test(program [SOURCES source...] [LIBRARIES library...] [LOADS module...]
#              [TEST name [ARGS argument...] [WORKING_DIRECTORY folder]] [TIMEOUT seconds])
# Builds a test program from SOURCES (without them, the program is built elsewhere) with
# what every test program takes: the tests' include root, the sanitizer settings and the
# warnings. Without TEST it is a GoogleTest program, linked to the kit and GoogleTest, and
# each of its tests is registered by discovery; with TEST the whole run is one test of
# that name. LOADS names the modules that it loads by file name, built before it. Under
# Wine each test runs through the lane's emulator, inside the one Wine session of the run.
function(ulk_add_test program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST;WORKING_DIRECTORY;TIMEOUT"
    "SOURCES;LIBRARIES;LOADS;ARGS")
  if(arg_SOURCES)
    add_executable(${program} ${arg_SOURCES})
    target_link_libraries(${program} PRIVATE ${arg_LIBRARIES} ulk_test_headers
      ulk_sanitizer_options ulk_warnings)
  endif()
  if(arg_LOADS)
    add_dependencies(${program} ${arg_LOADS})
  endif()
  set(properties)
  if(ULK_TEST_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED ${ULK_TEST_FIXTURES})
  endif()
  if(arg_TEST)
    if(NOT arg_TIMEOUT)
      set(arg_TIMEOUT 300)
    endif()
    if(NOT arg_WORKING_DIRECTORY)
      set(arg_WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    endif()
    add_test(NAME ${arg_TEST} COMMAND ${program} ${arg_ARGS}
      WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    set_tests_properties(${arg_TEST} PROPERTIES TIMEOUT ${arg_TIMEOUT} ${properties})
  else()
    if(NOT arg_TIMEOUT)
      set(arg_TIMEOUT 600)
    endif()
    target_link_libraries(${program} PRIVATE ulk_sim GTest::gmock GTest::gtest
      GTest::gtest_main)
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT ${arg_TIMEOUT} ${properties})
  endif()
endfunction()

# ulk_add_fuzzer(name SOURCES source... [LIBRARIES library...] [LOADS module...]
#                SECONDS seconds MAX_LEN bytes [CORPUS folder...])
# A fuzz target: SOURCES define LLVMFuzzerTestOneInput.
#   - With CORPUS, on every lane: name_fuzz_replay, the target linked to the standalone
#     runner, replays every checked-in input as the test name_fuzz_corpus.
#   - In the fuzz preset: name_fuzzer under libFuzzer, and the test fuzz.name, a run of
#     SECONDS that grows the corpus name_corpus in the build folder, seeded from CORPUS.
function(ulk_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SECONDS;MAX_LEN" "SOURCES;LIBRARIES;LOADS;CORPUS")
  if(arg_CORPUS)
    ulk_add_test(${name}_fuzz_replay
      SOURCES ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_standalone_runner.cpp
      LIBRARIES ${arg_LIBRARIES} LOADS ${arg_LOADS}
      TEST ${name}_fuzz_corpus ARGS ${arg_CORPUS})
  endif()
  if(NOT ULK_BUILD_FUZZERS)
    return()
  endif()
  set(fuzzer ${name}_fuzzer)
  add_executable(${fuzzer} ${arg_SOURCES})
  target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
  target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${fuzzer} PRIVATE ${arg_LIBRARIES} ulk_test_headers
    ulk_sanitizer_options ulk_warnings)
  if(arg_LOADS)
    add_dependencies(${fuzzer} ${arg_LOADS})
  endif()
  # New inputs go to the first folder, the build folder's own; the others only seed it.
  set(grown ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${grown})
  add_test(NAME fuzz.${name}
    COMMAND ${fuzzer} -max_total_time=${arg_SECONDS} -max_len=${arg_MAX_LEN}
      -print_final_stats=1 ${grown} ${arg_CORPUS})
  math(EXPR timeout "${arg_SECONDS} + 120")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${timeout})
endfunction()

# ulk_add_script_test(name script -Ddefinition...)
# Registers a test that runs a CMake script with the given definitions; under Wine,
# inside the run's Wine session, since such scripts run the lane's programs.
function(ulk_add_script_test name script)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} ${ARGN} -P ${script})
  if(ULK_TEST_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${ULK_TEST_FIXTURES})
  endif()
endfunction()

# Whether a plain python3 can load this lane's libraries (the Python example host).
include(UlkPythonHost)
