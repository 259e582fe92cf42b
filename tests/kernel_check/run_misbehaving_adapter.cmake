# Runs quiran-kernel-check with one misbehaving adapter and checks that exactly the checks
# in FAILS failed and every other check that ran passed, with the tally and the status;
# that the JUnit report JUNIT counts the same; that standard output matches OUTPUT_REGEX
# when given; and, with PID_FILE, that none of the processes the adapter started (their ids
# in that file; on Windows, the program SLEEPER) still runs after the tool. ONLY runs that
# check alone. Lists arrive with "|" between their items.
#   -DPROGRAM= -DEMULATOR= -DADAPTER= -DFAILS= -DJUNIT= [-DONLY=] [-DOUTPUT_REGEX=]
#   [-DPID_FILE= [-DSLEEPER=]]
include(${CMAKE_CURRENT_LIST_DIR}/../support/checker_run.cmake)
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" expected "${FAILS}")
if(DEFINED PID_FILE)
  file(REMOVE ${PID_FILE})
  set(ENV{QUIRAN_TEST_PID_FILE} ${PID_FILE})
  set(ENV{QUIRAN_TEST_SLEEPER} "${SLEEPER}")
endif()
set(only "")
if(DEFINED ONLY)
  set(only --only ${ONLY})
endif()
# A process the adapter started lives 60 s and may hold the tool's output: a run that
# takes that long waited for it. The bound only ends such a run early.
set(bound "")
if(DEFINED PID_FILE)
  set(bound TIMEOUT 55)
endif()
file(REMOVE ${JUNIT})
execute_process(COMMAND ${emulator} ${PROGRAM} --adapter ${ADAPTER} --junit ${JUNIT} ${only}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status ${bound})
set(failures "")
if(status MATCHES "timeout")
  string(APPEND failures "the run waited for a process that the adapter started\n")
endif()
ulk_verdict_failures("${out}" "${status}" "${expected}" failures)
string(REPLACE "\r\n" "\n" lines "${out}")
if(DEFINED OUTPUT_REGEX AND NOT lines MATCHES "${OUTPUT_REGEX}")
  string(APPEND failures "standard output does not match ${OUTPUT_REGEX}\n")
endif()
# The report counts what the tally counts.
list(LENGTH expected failed_count)
if(lines MATCHES "(^|\n)([0-9]+) checks?: [0-9]+ passed, [0-9]+ failed\n$")
  set(total ${CMAKE_MATCH_2})
  set(report "")
  if(EXISTS ${JUNIT})
    file(READ ${JUNIT} report)
  endif()
  if(NOT report MATCHES "<testsuite [^>]*tests=\"${total}\" failures=\"${failed_count}\"")
    string(APPEND failures
      "the JUnit report does not count ${total} checks and ${failed_count} failures:\n${report}\n")
  endif()
endif()
if(DEFINED PID_FILE)
  ulk_processes_left(${PID_FILE} "${emulator}" "${SLEEPER}" failures)
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- standard output:\n${out}--- standard error:\n${err}")
endif()
