# Runs quiran-sim validate on one broken module and checks that exactly the checks in
# FAILS failed and every other check passed, and that standard output matches
# NOTE_REGEX when given. With PID_FILE, the module writes there the ids of the processes
# it starts (on Windows, the program SLEEPER), none of which may still run after validate.
# Lists arrive with "|" between their items.
#   -DPROGRAM= -DEMULATOR= -DMODULE= -DFAILS= -DCHECK_SECONDS= [-DNOTE_REGEX=]
#   [-DLEVEL=contract|hardening] [-DRUN_LEVEL=contract|hardening] [-DPID_FILE= [-DSLEEPER=]]
# LEVEL is the level of the fault: contract when it breaks what every module must do, so
# that --level contract fails it too; hardening when only this module's promises beyond
# the contract catch it, so that every failing check is a hardening one. RUN_LEVEL runs
# validate with --level.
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
execute_process(
  COMMAND ${emulator} ${PROGRAM} validate --module ${MODULE} --check-seconds ${CHECK_SECONDS}
    ${level_arguments}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" out "${out}")
string(REGEX MATCHALL "(^|\n)FAIL [a-z-]+ \\([a-z]+\\)" fail_lines "${out}")
string(REGEX MATCHALL "(^|\n)PASS [a-z-]+" pass_lines "${out}")
set(failed "")
set(failed_contract "")
set(failed_hardening "")
foreach(line IN LISTS fail_lines)
  string(REGEX REPLACE "^\n?FAIL ([a-z-]+) \\(([a-z]+)\\)$" "\\1;\\2" check_and_level "${line}")
  list(GET check_and_level 0 check)
  list(GET check_and_level 1 level)
  list(APPEND failed ${check})
  list(APPEND failed_${level} ${check})
endforeach()
list(LENGTH pass_lines passed)
list(LENGTH failed failed_count)
list(LENGTH failed_contract contract_count)
math(EXPR hardening_count "${failed_count} - ${contract_count}")
math(EXPR total "${passed} + ${failed_count}")
list(SORT failed)
list(SORT expected)
set(failures "")
if(NOT failed STREQUAL expected)
  string(APPEND failures "failed checks: \"${failed}\", expected \"${expected}\"\n")
endif()
if(failed_count EQUAL 0)
  set(tally "\n${total} checks: ${passed} passed, 0 failed\n$")
else()
  set(tally "\n${total} checks: ${passed} passed, ${failed_count} failed \\(${contract_count} contract, ${hardening_count} hardening\\)\n$")
endif()
if(NOT out MATCHES "${tally}")
  string(APPEND failures "no tally of ${total} checks with the levels of its failures closes the output\n")
endif()
if(expected STREQUAL "")
  set(expected_status 0)
else()
  set(expected_status 1)
endif()
if(NOT status STREQUAL expected_status)
  string(APPEND failures "exit status ${status}, expected ${expected_status}\n")
endif()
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
