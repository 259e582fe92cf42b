# quiran-kernel-check --memcheck, where valgrind runs this build: the kernel that loses
# its converted texts (LEAKY_ADAPTER) passes text-free without it, with the note that
# nothing proves the frees, and fails it under valgrind with the leak and the kernel
# function that allocated it named; the sound kernel (SOUND_ADAPTER) passes under it.
# Only text-free runs: each check under valgrind costs a second or more.
#   -DPROGRAM= -DLEAKY_ADAPTER= -DSOUND_ADAPTER=
include(${CMAKE_CURRENT_LIST_DIR}/../support/checker_run.cmake)
set(failures "")

# Runs PROGRAM with the arguments after `name`; `name`_out, `name`_err, `name`_status.
function(run name)
  execute_process(COMMAND ${PROGRAM} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REPLACE "\r\n" "\n" out "${out}")
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  set(${name}_status "${status}" PARENT_SCOPE)
endfunction()

run(without --adapter ${LEAKY_ADAPTER} --only text-free)
ulk_verdict_failures("${without_out}" "${without_status}" "" failures)
if(NOT without_out MATCHES "^note: the adapter reports no live text buffer count")
  string(APPEND failures "without --memcheck: no note that the frees are not proven\n")
endif()

run(leaky --adapter ${LEAKY_ADAPTER} --memcheck --only text-free)
ulk_verdict_failures("${leaky_out}" "${leaky_status}" "text-free" failures)
set(named "FAIL text-free: valgrind found [0-9]+ errors?; the first: [0-9,]+ bytes in [0-9,]+ \
blocks are definitely lost in loss record [0-9]+ of [0-9]+, allocated in [^\n]*Convert")
if(NOT leaky_out MATCHES "${named}")
  string(APPEND failures "with --memcheck: the leak is not named as ${named}\n")
endif()
if(NOT leaky_err MATCHES "valgrind's log of text-free:\n[^\n]*Memcheck")
  string(APPEND failures "with --memcheck: valgrind's log is not on standard error\n")
endif()

run(sound --adapter ${SOUND_ADAPTER} --memcheck --only text-free)
ulk_verdict_failures("${sound_out}" "${sound_status}" "" failures)

if(failures)
  message(FATAL_ERROR "${failures}--- without --memcheck:\n${without_out}${without_err}"
    "--- with it:\n${leaky_out}${leaky_err}--- the sound kernel with it:\n${sound_out}${sound_err}")
endif()
