#include "ulk/rtl/objbase/module_lock.h"

// Everything here is constant-initialised: the module runs no code at load.

namespace ulk::detail {
volatile platform::AtomicWord module_lock_count = 0;
}  // namespace ulk::detail
