# Runs quiran-sim validate on one broken module and checks that exactly the checks in
# FAILS failed and every other check passed, and that standard output matches
# NOTE_REGEX when given. With PID_FILE, the module writes there the ids of the processes
# it starts (on Windows, the program SLEEPER), none of which may still run after validate.
# Lists arrive with "|" between their items.
#   -DPROGRAM= -DEMULATOR= -DMODULE= -DFAILS= -DCHECK_SECONDS= [-DNOTE_REGEX=]
#   [-DLEVEL=contract|hardening] [-DRUN_LEVEL=contract|hardening] [-DPID_FILE= [-DSLEEPER=]]
#   [-DONLY=check]
# LEVEL is the level of the fault: contract when it breaks what every module must do, so
# that --level contract fails it too; hardening when only this module's promises beyond
# the contract catch it, so that every failing check is a hardening one. RUN_LEVEL runs
# validate with --level; ONLY runs that check alone.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/checker_run.cmake)
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" expected "${FAILS}")
if(DEFINED PID_FILE)
  file(REMOVE ${PID_FILE})
  set(ENV{QUIRAN_TEST_PID_FILE} ${PID_FILE})
  set(ENV{QUIRAN_TEST_SLEEPER} "${SLEEPER}")
endif()
set(level_arguments "")
if(DEFINED RUN_LEVEL)
  set(level_arguments --level ${RUN_LEVEL})
endif()
if(DEFINED ONLY)
  list(APPEND level_arguments --only ${ONLY})
endif()
execute_process(
  COMMAND ${emulator} ${PROGRAM} validate --module ${MODULE} --check-seconds ${CHECK_SECONDS}
    ${level_arguments}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" out "${out}")
set(failures "")
ulk_verdict_failures("${out}" "${status}" "${expected}" failures CONTRACT_FAILED failed_contract)
if(DEFINED NOTE_REGEX AND NOT out MATCHES "${NOTE_REGEX}")
  string(APPEND failures "standard output does not match ${NOTE_REGEX}\n")
endif()
if(LEVEL STREQUAL "hardening" AND NOT failed_contract STREQUAL "")
  string(APPEND failures "a hardening fault failed the contract checks \"${failed_contract}\"\n")
endif()
if(LEVEL STREQUAL "contract")
  if(failed_contract STREQUAL "")
    string(APPEND failures "a contract fault failed no contract check\n")
  else()
    # --level contract alone fails it too: its first contract check suffices.
    list(GET failed_contract 0 first)
    execute_process(
      COMMAND ${emulator} ${PROGRAM} validate --module ${MODULE} --check-seconds ${CHECK_SECONDS}
        --level contract --only ${first}
      OUTPUT_VARIABLE contract_out ERROR_VARIABLE contract_err RESULT_VARIABLE contract_status)
    if(NOT contract_status EQUAL 1 OR NOT contract_out MATCHES "^FAIL ${first} \\(contract\\): ")
      string(APPEND failures "validate --level contract --only ${first} did not fail it "
        "(status ${contract_status}):\n${contract_out}${contract_err}")
    endif()
  endif()
endif()
if(DEFINED PID_FILE)
  ulk_processes_left(${PID_FILE} "${emulator}" "${SLEEPER}" failures)
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- standard output:\n${out}--- standard error:\n${err}")
endif()
