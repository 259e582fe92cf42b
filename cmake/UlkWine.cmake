# Creates the lane's Wine prefix once, at configure time: test programs run at build time
# (test discovery), and parallel first runs in a missing prefix fail.
if(NOT EXISTS ${ULK_WINE_PREFIX}/system.reg)
  message(STATUS "Creating the Wine prefix ${ULK_WINE_PREFIX}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${ULK_WINE_ENVIRONMENT} ${ULK_WINE_EXECUTABLE} wineboot -i
    RESULT_VARIABLE ulk_wineboot_result OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${ULK_WINE_ENVIRONMENT} ${ULK_WINESERVER_EXECUTABLE} -w)
  if(NOT ulk_wineboot_result EQUAL 0 OR NOT EXISTS ${ULK_WINE_PREFIX}/system.reg)
    message(FATAL_ERROR "wineboot could not create the Wine prefix ${ULK_WINE_PREFIX}")
  endif()
endif()
# One server for the build, with the prefix's services started under it, their output
# going nowhere: test discovery runs every test program at build time, and a program that
# starts the server itself waits for it and the services it starts to end, which hold its
# output open. It lives on 5 minutes after its last program; the test run ends it and
# starts its own (cmake/wine-session.sh).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${ULK_WINE_ENVIRONMENT} ${ULK_WINESERVER_EXECUTABLE} -p300
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${ULK_WINE_ENVIRONMENT} ${ULK_WINE_EXECUTABLE} wineboot
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
