// Whether a test program runs under a memory checker. The memcheck step sets
// ULK_UNDER_MEMCHECK=1; a program runs some 20 to 50 times slower there, so the long loops
// of the stress tests run a smaller count, checking the same things.
#pragma once

#include <cstdlib>
#include <cstring>

namespace test_support {

inline bool UnderMemoryChecker() {
  const char* value = std::getenv("ULK_UNDER_MEMCHECK");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

/// `count` in a plain run, `checked` under the memory checker.
inline unsigned RunCount(unsigned count, unsigned checked) {
  return UnderMemoryChecker() ? checked : count;
}

}  // namespace test_support
