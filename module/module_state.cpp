#include "module/module_state.h"

#include "ulk/rtl/objbase/module_lock.h"

// Everything here is constant-initialised: the module runs no code at load.

namespace ulk::detail {
volatile platform::AtomicWord module_lock_count = 0;
}  // namespace ulk::detail

namespace kd {
volatile ulk::platform::AtomicWord factory_lock_word = 0;
std::atomic<quiran::KernelObject*> kernel_root{nullptr};
std::atomic<quiran::KernelStringConvertFunction> kernel_string_convert{nullptr};
std::atomic<quiran::KernelStringCompareFunction> kernel_string_compare{nullptr};
}  // namespace kd
