// The process heap of test builds: counts blocks and fails the allocation that the
// test arms, then passes through to the system heap.
#include "platform/process_heap.h"
#include "platform/seams/seam_control.h"
#include "platform/system_heap.h"

namespace ulk::platform {

void* ProcessHeapAlloc(std::size_t bytes) {
  seams::SeamControl& control = seams::Control();
  if (control.heap_failure.NextFails()) {
    return nullptr;
  }
  void* block = SystemHeapAlloc(bytes);
  if (block != nullptr) {
    ++control.heap.allocations;
  }
  return block;
}

void ProcessHeapFree(void* block) {
  if (block != nullptr) {
    ++seams::Control().heap.releases;
  }
  SystemHeapFree(block);
}

}  // namespace ulk::platform
