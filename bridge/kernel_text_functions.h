// The kernel's two text functions, resolved through kernel_root on first use and kept
// for the life of the process.
#pragma once

#include "contracts/kernel_text.h"
#include "module/module_state.h"

#include <atomic>

namespace kd {

/// Resolve the function through kernel_root; null when the kernel gives none.
quiran::KernelStringConvertFunction ResolveStringConvert();
quiran::KernelStringCompareFunction ResolveStringCompare();

/// The function, resolving it first while it is unknown; null when the kernel gives
/// none (the next call tries again). Inline: every field name compared asks twice.
inline quiran::KernelStringConvertFunction ResolvedStringConvert() {
  const quiran::KernelStringConvertFunction known =
      kernel_string_convert.load(std::memory_order_relaxed);
  return known != nullptr ? known : ResolveStringConvert();
}
inline quiran::KernelStringCompareFunction ResolvedStringCompare() {
  const quiran::KernelStringCompareFunction known =
      kernel_string_compare.load(std::memory_order_relaxed);
  return known != nullptr ? known : ResolveStringCompare();
}

}  // namespace kd
