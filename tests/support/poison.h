// A recognisable pointer for out parameters, so that a test sees whether a call wrote one.
#pragma once

#include <cstdint>

namespace test_support {

/// A value that a failing call must overwrite with null.
template <class T>
T* Poison() {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(0xDEADBEEFu));
}

}  // namespace test_support
