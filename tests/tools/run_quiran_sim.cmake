# Runs quiran-sim (through the lane's emulator, if any) and checks its exit status, its
# standard output against a file byte for byte or against a pattern, and its standard
# error against a pattern. Lists arrive with "|" between their items.
#   -DPROGRAM= -DARGS= -DEMULATOR= -DSTATUS= [-DSTDOUT_FILE=] [-DSTDOUT_REGEX=]
#   [-DSTDOUT_EMPTY=ON] [-DSTDERR_REGEX=]
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
execute_process(
  COMMAND ${emulator} ${PROGRAM} ${args}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(failures "")
if(NOT status STREQUAL STATUS)
  string(APPEND failures "exit status ${status}, expected ${STATUS}\n")
endif()
if(DEFINED STDOUT_FILE)
  file(READ ${STDOUT_FILE} expected)
  if(NOT out STREQUAL expected)
    get_filename_component(name ${STDOUT_FILE} NAME)
    set(actual ${CMAKE_CURRENT_BINARY_DIR}/actual-${name})
    file(WRITE ${actual} "${out}")
    string(APPEND failures "standard output differs from ${STDOUT_FILE}; it is in ${actual}\n")
  endif()
endif()
if(DEFINED STDOUT_REGEX AND NOT out MATCHES "${STDOUT_REGEX}")
  string(APPEND failures "standard output does not match ${STDOUT_REGEX}\n")
endif()
if(STDOUT_EMPTY AND NOT out STREQUAL "")
  string(APPEND failures "standard output is not empty\n")
endif()
if(DEFINED STDERR_REGEX AND NOT err MATCHES "${STDERR_REGEX}")
  string(APPEND failures "standard error does not match ${STDERR_REGEX}\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- standard output:\n${out}--- standard error:\n${err}")
endif()
