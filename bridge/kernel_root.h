// The kernel root that the parameter view and the text functions reach the kernel by.
#pragma once

#include "quiran_bridge/kernel.h"

#include <atomic>

namespace kd {

/// The kernel root of the latest bridge's Init; never cleared. Read by the parameter
/// view and the resolution of the kernel text functions, possibly on many threads at
/// once, hence atomic (relaxed: a plain load and store on the 32-bit target).
extern std::atomic<quiran::KernelObject*> kernel_root;

}  // namespace kd
