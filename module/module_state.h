// Module-wide state, all zero when the library is loaded.
#pragma once

#include "contracts/kernel_object.h"
#include "contracts/kernel_text.h"
#include "platform/interlocked.h"

#include <atomic>

namespace kd {

/// The spin lock word around the first construction and every hand-out of the factory.
extern volatile ulk::platform::AtomicWord factory_lock_word;

/// The kernel root of the latest bridge's Init; never cleared. Read by the parameter
/// view and the resolution of the kernel text functions, possibly on many threads at
/// once, hence atomic (relaxed: a plain load and store on the 32-bit target).
extern std::atomic<quiran::KernelObject*> kernel_root;

/// The kernel's text functions, resolved on first use and kept for the process.
extern std::atomic<quiran::KernelStringConvertFunction> kernel_string_convert;
extern std::atomic<quiran::KernelStringCompareFunction> kernel_string_compare;

}  // namespace kd
