// Where the run-time containers take their buffers: the host allocator that a container
// records, or the process heap when it records none. A block always goes back to where
// it came from.
#pragma once

#include "platform/process_heap.h"
#include "quiran_bridge/host_services.h"

#include <cstdint>
#include <new>

namespace ulk::detail {

/// A block of `bytes` from `allocator`, or from the process heap when it is null.
/// Both sources report exhaustion the same way, with `std::bad_alloc`, so that no caller
/// ever writes into a missing block and every caller's failure guarantee holds for both.
inline void* AllocateBlock(IAllocator* allocator, std::uint32_t bytes) {
  void* block =
      allocator != nullptr ? allocator->Allocate(bytes) : platform::ProcessHeapAlloc(bytes);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

/// Gives `block` back to the source that `AllocateBlock` took it from; null is ignored,
/// so the allocator sees exactly one `Free` per block.
inline void FreeBlock(IAllocator* allocator, void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  if (allocator != nullptr) {
    allocator->Free(block);
  } else {
    platform::ProcessHeapFree(block);
  }
}

}  // namespace ulk::detail
