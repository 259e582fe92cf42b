// The kernel's two text functions, resolved through kernel_root on first use and kept
// for the life of the process.
#pragma once

#include "contracts/kernel_text.h"

namespace kd {

/// The function, resolving it first while it is unknown; null when the kernel gives
/// none (the next call tries again).
quiran::KernelStringConvertFunction ResolvedStringConvert();
quiran::KernelStringCompareFunction ResolvedStringCompare();

}  // namespace kd
