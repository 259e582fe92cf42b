# Runs quiran-kernel-check with one misbehaving adapter and checks that exactly the checks
# in FAILS failed and every other check that ran passed, with the tally and the status;
# that standard output matches OUTPUT_REGEX when given; and, with PID_FILE, that none of
# the processes the adapter started (their ids in that file) still runs after the tool.
# Lists arrive with "|" between their items.
#   -DPROGRAM= -DEMULATOR= -DADAPTER= -DFAILS= [-DOUTPUT_REGEX=] [-DPID_FILE=]
include(${CMAKE_CURRENT_LIST_DIR}/../support/checker_run.cmake)
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" expected "${FAILS}")
if(DEFINED PID_FILE)
  file(REMOVE ${PID_FILE})
  set(ENV{QUIRAN_TEST_PID_FILE} ${PID_FILE})
endif()
execute_process(COMMAND ${emulator} ${PROGRAM} --adapter ${ADAPTER}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(failures "")
ulk_verdict_failures("${out}" "${status}" "${expected}" failures)
string(REPLACE "\r\n" "\n" lines "${out}")
if(DEFINED OUTPUT_REGEX AND NOT lines MATCHES "${OUTPUT_REGEX}")
  string(APPEND failures "standard output does not match ${OUTPUT_REGEX}\n")
endif()
if(DEFINED PID_FILE)
  ulk_processes_left(${PID_FILE} "${emulator}" "" failures)
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- standard output:\n${out}--- standard error:\n${err}")
endif()
