# Runs quiran-sim validate on one broken module and checks that exactly the checks in
# FAILS failed and every other check passed, and that standard output matches
# NOTE_REGEX when given. With PID_FILE, the module writes there the ids of the processes
# it starts (on Windows, the program SLEEPER), none of which may still run after validate.
# Lists arrive with "|" between their items.
#   -DPROGRAM= -DEMULATOR= -DMODULE= -DFAILS= -DCHECK_SECONDS= [-DNOTE_REGEX=]
#   [-DPID_FILE= [-DSLEEPER=]]
include(${CMAKE_CURRENT_LIST_DIR}/../support/checker_run.cmake)
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" expected "${FAILS}")
if(DEFINED PID_FILE)
  file(REMOVE ${PID_FILE})
  set(ENV{QUIRAN_TEST_PID_FILE} ${PID_FILE})
  set(ENV{QUIRAN_TEST_SLEEPER} "${SLEEPER}")
endif()
execute_process(
  COMMAND ${emulator} ${PROGRAM} validate --module ${MODULE} --check-seconds ${CHECK_SECONDS}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(failures "")
ulk_verdict_failures("${out}" "${status}" "${expected}" failures)
if(DEFINED NOTE_REGEX AND NOT out MATCHES "${NOTE_REGEX}")
  string(APPEND failures "standard output does not match ${NOTE_REGEX}\n")
endif()
if(DEFINED PID_FILE)
  ulk_processes_left(${PID_FILE} "${emulator}" "${SLEEPER}" failures)
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- standard output:\n${out}--- standard error:\n${err}")
endif()
