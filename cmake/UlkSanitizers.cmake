# Sanitizer lanes instrument everything built here, tests and the simulated kernel
# included, so that a fault on either side of the boundary stops the run.
if(ULK_SANITIZER STREQUAL "address")
  # Host and kernel tables built by hand, or by another compiler, carry no C++ type
  # information; the vptr and function checks would stop on every call into them.
  set(ulk_sanitize_flags -fsanitize=address,undefined -fno-sanitize=vptr,function
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(ULK_SANITIZER STREQUAL "thread")
  set(ulk_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT ULK_SANITIZER STREQUAL "")
  message(FATAL_ERROR "ULK_SANITIZER must be address, thread or empty, not '${ULK_SANITIZER}'")
endif()

if(ulk_sanitize_flags)
  add_compile_options(${ulk_sanitize_flags})
  add_link_options(${ulk_sanitize_flags})
endif()

# The run-time half of the same settings, linked as objects into every program of the
# tests, tools and examples (nothing refers to them by name): each report stops the run
# however the program was started. Compiled on every lane; empty where nothing is
# instrumented.
add_library(ulk_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp)
target_link_libraries(ulk_sanitizer_options PRIVATE ulk_warnings)
target_compile_features(ulk_sanitizer_options PRIVATE cxx_std_17)
