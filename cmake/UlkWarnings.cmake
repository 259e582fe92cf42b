# Warnings are errors on every lane. The module's own code also rejects implicit
# conversions that change value or sign: it passes many 32-bit sizes across the boundary.
# (No -Wnon-virtual-dtor: interfaces must not have virtual destructors, which would add
# slots; their destructors are protected instead.)
add_library(ulk_warnings INTERFACE)
target_compile_options(ulk_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
# Clang checks the lock annotations (platform/thread_annotations.h) on the asan and tsan
# lanes; a breach is an error in its own right, not only through -Werror.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(ulk_warnings INTERFACE -Wthread-safety -Werror=thread-safety)
endif()

add_library(ulk_strict_warnings INTERFACE)
target_link_libraries(ulk_strict_warnings INTERFACE ulk_warnings)
target_compile_options(ulk_strict_warnings INTERFACE
  -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Wcast-qual)

# C programs of the tests and examples: C11 without extensions, every warning an error.
add_library(ulk_c_warnings INTERFACE)
target_compile_options(ulk_c_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic -Werror>)
