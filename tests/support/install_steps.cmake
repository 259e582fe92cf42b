# Steps shared by the scripts that install this build into a prefix and use it from there
# as a host or kernel team would (tests/consumer, tests/kernel_check).

# Runs a command; stops the script with its output when it fails. Leaves what it printed in
# `output`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# Installs the build in `build_dir` into `prefix`.
function(install_build build_dir prefix)
  run(${CMAKE_COMMAND} --install ${build_dir} --prefix ${prefix})
endfunction()

# Stops the script unless every file named after `prefix` (relative to it) was installed.
function(require_installed prefix)
  foreach(file ${ARGN})
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the installed tree lacks ${file}")
    endif()
  endforeach()
endfunction()
