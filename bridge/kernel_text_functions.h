// The kernel's two text functions, resolved through kernel_root on first use and kept
// for the life of the process.
#pragma once

#include "quiran_bridge/kernel.h"

#include <atomic>

namespace kd {

/// The process-wide pointers are private to this class: only its resolution writes them.
/// The known-pointer test is inline, since every field name compared asks twice.
class KernelTextFunctions {
 public:
  /// The function, resolving it first while it is unknown; null when the kernel gives
  /// none (the next call tries again).
  static quiran::KernelStringConvertFunction Convert() {
    const quiran::KernelStringConvertFunction known = convert_.load(std::memory_order_relaxed);
    return known != nullptr ? known : ResolveConvert();
  }
  static quiran::KernelStringCompareFunction Compare() {
    const quiran::KernelStringCompareFunction known = compare_.load(std::memory_order_relaxed);
    return known != nullptr ? known : ResolveCompare();
  }

 private:
  static quiran::KernelStringConvertFunction ResolveConvert();
  static quiran::KernelStringCompareFunction ResolveCompare();

  // Constant-initialised: the module runs no code at load.
  static inline std::atomic<quiran::KernelStringConvertFunction> convert_{nullptr};
  static inline std::atomic<quiran::KernelStringCompareFunction> compare_{nullptr};
};

}  // namespace kd
