# The public include tree, include/quiran_bridge/, which hosts and kernels use from C or
# C++, and its version header, written from the project version: the one place it is kept.
configure_file(${PROJECT_SOURCE_DIR}/cmake/quiran_bridge_version.h.in
  ${PROJECT_BINARY_DIR}/include/quiran_bridge/version.h @ONLY)

# Seen through an include root of its own, like a layer, so that the contracts that build
# on it see no other folder of include/.
add_library(quiran_bridge_headers INTERFACE)
ulk_layer_include_root(quiran_bridge_headers INTERFACE include/quiran_bridge)
target_include_directories(quiran_bridge_headers INTERFACE ${PROJECT_BINARY_DIR}/include)

# C programs of the tests and examples: C11 without extensions, every warning an error.
add_library(ulk_c_warnings INTERFACE)
target_compile_options(ulk_c_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic -Werror>)
