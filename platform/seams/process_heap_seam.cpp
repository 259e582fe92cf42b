// The process heap of test builds: counts blocks and fails the allocation that the
// test arms, then passes through to the system heap.
#include "platform/process_heap.h"
#include "platform/seams/seam_control.h"
#include "platform/system_heap.h"

namespace ulk::platform {

HeapHandle GetProcessHeap() {
  return SystemProcessHeap();
}

void* HeapAlloc(HeapHandle heap, std::uint32_t flags, std::size_t bytes) {
  seams::SeamControl& control = seams::Control();
  if (control.heap_failure.NextFails()) {
    return nullptr;
  }
  void* block = SystemHeapAlloc(heap, flags, bytes);
  if (block != nullptr) {
    ++control.heap.allocations;
  }
  return block;
}

void HeapFree(HeapHandle heap, std::uint32_t flags, void* block) {
  if (block != nullptr) {
    ++seams::Control().heap.releases;
  }
  SystemHeapFree(heap, flags, block);
}

void* ProcessHeapAlloc(std::size_t bytes) {
  return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void ProcessHeapFree(void* block) {
  HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace ulk::platform
