#include "module/module_state.h"

#include "ulk/rtl/objbase/module_lock.h"

namespace ulk::detail {
volatile platform::AtomicWord module_lock_count = 0;
}  // namespace ulk::detail

namespace kd {
volatile ulk::platform::AtomicWord factory_lock_word = 0;
}  // namespace kd
