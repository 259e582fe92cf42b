# Whether this lane's libraries can be loaded by a plain python3 (the Python example
# host, examples/host_python/): sets ULK_PYTHON_HOST to the interpreter, or leaves it
# empty and says why in ULK_PYTHON_HOST_SKIP. Included with the test helpers, at the top.

set(ULK_PYTHON_HOST "")
set(ULK_PYTHON_HOST_SKIP "")
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  set(ULK_PYTHON_HOST_SKIP "no python3 was found")
elseif(WIN32)
  set(ULK_PYTHON_HOST_SKIP
    "a Windows build runs under Wine, where no Windows python3 is installed")
elseif(NOT ULK_SANITIZER STREQUAL "")
  set(ULK_PYTHON_HOST_SKIP
    "the ${ULK_SANITIZER} sanitizer's libraries load only into a program started with its run time preloaded, which a plain python3 is not; the release lane runs this test")
else()
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import struct; print(struct.calcsize('P'))"
    OUTPUT_VARIABLE ulk_python_pointer OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT ulk_python_pointer EQUAL CMAKE_SIZEOF_VOID_P)
    math(EXPR ulk_python_bits "${ulk_python_pointer} * 8")
    math(EXPR ulk_lane_bits "${CMAKE_SIZEOF_VOID_P} * 8")
    set(ULK_PYTHON_HOST_SKIP
      "python3 is ${ulk_python_bits}-bit and cannot load this lane's ${ulk_lane_bits}-bit libraries; the release lane runs this test")
  else()
    set(ULK_PYTHON_HOST ${Python3_EXECUTABLE})
  endif()
endif()
