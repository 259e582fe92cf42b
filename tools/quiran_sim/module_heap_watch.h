// Counts, and on request fails, the heap calls that a loaded module makes itself. Its
// imports of the process heap (HeapAlloc on Windows, malloc elsewhere) and of the other
// allocation functions it may use (the C run time's on Windows, operator new elsewhere)
// are pointed at validate's own for as long as the watch lives, so that any module build
// can be held to what it takes from where, and to what it does when memory runs out.
#pragma once

#include "sim/module_loader.h"

#include <cstdint>

namespace quiran_sim {

class ModuleHeapWatch {
 public:
  /// Watches `module`; destroy the watch before the module is unloaded. One at a time.
  explicit ModuleHeapWatch(const sim::LoadedModule& module);
  ~ModuleHeapWatch();
  ModuleHeapWatch(const ModuleHeapWatch&) = delete;
  ModuleHeapWatch& operator=(const ModuleHeapWatch&) = delete;

  /// Whether the module's allocations from the process heap are seen: it imports them by
  /// name and their slots could be rewritten.
  bool sees_process_heap() const;
  /// Whether any of its allocation functions is seen.
  bool sees_allocations() const;

  /// Counts from zero again and forgets the blocks seen so far. From now the
  /// `fail_at`-th allocation (1-based) fails, and with `and_later` every later one;
  /// 0 fails none. A failing allocation gives null, or throws std::bad_alloc where the
  /// function reports exhaustion so (operator new).
  void Start(std::int32_t fail_at = 0, bool and_later = false);

  /// Allocations since Start, failed ones included, and how many of them failed.
  std::int32_t allocations() const;
  std::int32_t failures() const;
  /// Blocks that the module took since Start and has not given back.
  std::int32_t live_blocks() const;
  /// Whether `block` is the start of such a block, taken from the process heap.
  bool IsLiveProcessHeapBlock(const void* block) const;
  /// Whether `block` is the start of such a block, taken elsewhere.
  bool IsLiveOtherBlock(const void* block) const;
};

}  // namespace quiran_sim
