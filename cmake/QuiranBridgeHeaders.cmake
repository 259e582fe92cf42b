# The public include tree, include/quiran_bridge/, which hosts and kernels use from C or
# C++, and its version header, written from the project version: the one place it is kept.
configure_file(${PROJECT_SOURCE_DIR}/cmake/quiran_bridge_version.h.in
  ${PROJECT_BINARY_DIR}/include/quiran_bridge/version.h @ONLY)

add_library(quiran_bridge_headers INTERFACE)
target_include_directories(quiran_bridge_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)

# C programs of the tests and examples: C11 without extensions, every warning an error.
add_library(ulk_c_warnings INTERFACE)
target_compile_options(ulk_c_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic -Werror>)
