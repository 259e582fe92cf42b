# quiran_bridge_copy_module(<target>)
#
# After each build of <target>, copies the module (the file of QuiranBridge::module) next
# to the target's own file: a host loads the module by file name, and Windows looks in the
# program's folder first. Call it in the folder that defines <target>. The same function
# comes with the installed package and with the source tree taken in.
function(quiran_bridge_copy_module target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "quiran_bridge_copy_module: there is no target '${target}'")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:QuiranBridge::module>
      $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
