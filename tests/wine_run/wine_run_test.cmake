# Runs cmake/wine-run.sh with /bin/sh standing in for Wine and a small script standing in
# for the program, and checks the status it passes on for each kind of ending.
#   cmake -DSCRIPT=wine-run.sh -DWORK_DIR=dir -P wine_run_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(verdict "[==========] 1 test from 1 test suite ran.\n[  PASSED  ] 1 test.\n")
set(report "Unhandled exception: page fault on write access to 0x00000000 in 32-bit code\n")

# Each case: name, what the program prints, how it ends, the status wine-run.sh must give.
set(cases
  "passes|${verdict}|exit 0|0"
  "fails_its_tests|[  FAILED  ] 1 test.\n|exit 1|1"
  "faults_with_the_exception_code|${report}|exit 5|5"
  "faults_yet_ends_with_0|${report}|exit 0|1"
  "faults_after_its_verdict_yet_ends_with_0|${verdict}${report}|exit 0|1"
  "wine_dies_after_a_complete_verdict|${verdict}|kill -SEGV $$|0"
  "wine_dies_before_any_verdict|started\n|kill -SEGV $$|139")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 printed)
  list(GET fields 2 ending)
  list(GET fields 3 expected)
  set(program ${WORK_DIR}/${name}.sh)
  file(WRITE ${program} "printf '%b' '${printed}'\n${ending}\n")
  execute_process(COMMAND sh ${SCRIPT} /bin/sh ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL expected)
    string(APPEND failures "  ${name}: status ${status}, not ${expected}\n${out}${err}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "wine-run.sh passed on the wrong status:\n${failures}")
endif()
