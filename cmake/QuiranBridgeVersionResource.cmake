# The shipped DLL carries its version as a Windows version resource, from the project
# version like the version header.
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/module/quiran_bridge_version.rc.in
    ${PROJECT_BINARY_DIR}/module/quiran_bridge_version.rc @ONLY)
  target_sources(quiran_bridge PRIVATE ${PROJECT_BINARY_DIR}/module/quiran_bridge_version.rc)
endif()
