# Runs cmake/wine-run.sh with /bin/sh standing in for Wine (under the names wine and wine64)
# and a small script standing in for the program, and checks the status it passes on for
# each kind of ending.
#   cmake -DSCRIPT=wine-run.sh -DWORK_DIR=dir -P wine_run_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(wine IN ITEMS wine wine64)
  file(CREATE_LINK /bin/sh ${WORK_DIR}/${wine} SYMBOLIC)
endforeach()

set(verdict "[==========] 1 test from 1 test suite ran.\n[  PASSED  ] 1 test.\n")
set(failed "[  FAILED  ] 1 test.\n")
set(report "Unhandled exception: page fault on write access to 0x00000000 in 32-bit code\n")

# Each case: name, the Wine it runs under, what the program prints, how it ends, the status
# wine-run.sh must give. Only 32-bit Wine's SIGSEGV after an all-passed verdict is let pass.
set(cases
  "passes|wine|${verdict}|exit 0|0"
  "fails_its_tests|wine|${failed}|exit 1|1"
  "faults_with_the_exception_code|wine|${report}|exit 5|5"
  "faults_yet_ends_with_0|wine|${report}|exit 0|1"
  "faults_after_its_verdict_yet_ends_with_0|wine|${verdict}${report}|exit 0|1"
  "wine_dies_after_a_complete_verdict|wine|${verdict}|kill -SEGV $$|0"
  "wine_dies_before_any_verdict|wine|started\n|kill -SEGV $$|139"
  "wine_dies_after_a_failed_verdict|wine|${verdict}${failed}|kill -SEGV $$|139"
  "wine_aborts_after_a_complete_verdict|wine|${verdict}|kill -ABRT $$|134"
  "wine64_dies_after_a_complete_verdict|wine64|${verdict}|kill -SEGV $$|139")

# Each time the verdict stands over a crash, one line in this file names the program.
set(ENV{ULK_WINE_NET_LOG} ${WORK_DIR}/net.log)
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 wine)
  list(GET fields 2 printed)
  list(GET fields 3 ending)
  list(GET fields 4 expected)
  set(program ${WORK_DIR}/${name}.sh)
  file(WRITE ${program} "printf '%b' '${printed}'\n${ending}\n")
  execute_process(COMMAND sh ${SCRIPT} ${WORK_DIR}/${wine} ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL expected)
    string(APPEND failures "  ${name}: status ${status}, not ${expected}\n${out}${err}\n")
  endif()
endforeach()
set(logged "")
if(EXISTS ${WORK_DIR}/net.log)
  file(STRINGS ${WORK_DIR}/net.log logged)
endif()
list(LENGTH logged lines)
if(NOT lines EQUAL 1 OR NOT logged MATCHES "wine_dies_after_a_complete_verdict.sh$")
  string(APPEND failures "  ULK_WINE_NET_LOG holds \"${logged}\", not one line naming"
    " wine_dies_after_a_complete_verdict.sh\n")
endif()

if(failures)
  message(FATAL_ERROR "wine-run.sh passed on the wrong status:\n${failures}")
endif()
