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
