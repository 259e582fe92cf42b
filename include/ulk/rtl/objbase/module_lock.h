// The module lock: how many counted objects of the module have begun construction and
// not yet finished destruction. The host may unload the module only when it is 0.
#pragma once

#include "platform/interlocked.h"

namespace ulk::detail {

/// One per module, 0 at load: constant-initialised, so no code runs to set it.
inline volatile platform::AtomicWord module_lock_count = 0;

/// Holds the module lock for the life of the object it is a base of.
class ObjectModuleAutoLock {
 public:
  ObjectModuleAutoLock() { platform::AtomicIncrement(&module_lock_count); }
  ~ObjectModuleAutoLock() { platform::AtomicDecrement(&module_lock_count); }
  ObjectModuleAutoLock(const ObjectModuleAutoLock&) = delete;
  ObjectModuleAutoLock& operator=(const ObjectModuleAutoLock&) = delete;
};

inline bool ModuleIsLocked() {
  return platform::AtomicLoadRelaxed(&module_lock_count) != 0;
}

}  // namespace ulk::detail
