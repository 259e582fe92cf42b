# Runs quiran-sim fuzz (through the lane's emulator, if any) in a folder of its own and
# checks its exit status and standard output; with REPLAY, also runs the line it printed
# to replay what it found, which must fail with status 1 as well.
#   -DPROGRAM= -DARGS= -DEMULATOR= -DSTATUS= -DOUT= -DSTDOUT_REGEX= [-DREPLAY=ON]
# Lists arrive with "|" between their items.
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${emulator} ${PROGRAM} fuzz ${args} --out ${OUT}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(failures "")
if(NOT status STREQUAL STATUS)
  string(APPEND failures "exit status ${status}, expected ${STATUS}\n")
endif()
if(NOT out MATCHES "${STDOUT_REGEX}")
  string(APPEND failures "standard output does not match ${STDOUT_REGEX}\n")
endif()
file(GLOB left ${OUT}/*trial*)
if(left)
  string(APPEND failures "fuzz left its working files: ${left}\n")
endif()
if(REPLAY AND NOT failures)
  if(NOT out MATCHES "\nquiran-sim run --scenario ([^\n]+\\.json)( --module ([^\n]+))?\n$")
    string(APPEND failures "no replay line at the end\n")
  else()
    set(file ${CMAKE_MATCH_1})
    set(module ${CMAKE_MATCH_3})
    set(replay_args run --quiet --scenario ${file})
    if(module)
      list(APPEND replay_args --module ${module})
    endif()
    execute_process(COMMAND ${emulator} ${PROGRAM} ${replay_args}
      OUTPUT_VARIABLE replayed ERROR_VARIABLE replay_err RESULT_VARIABLE replay_status)
    if(NOT replay_status STREQUAL 1)
      string(APPEND failures "the replay of ${file} ended with ${replay_status}, not 1:\n${replayed}${replay_err}\n")
    endif()
  endif()
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- standard output:\n${out}--- standard error:\n${err}")
endif()
