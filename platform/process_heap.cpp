// The shipped module's process heap: the system's, unchanged.
#include "platform/process_heap.h"

#include "platform/system_heap.h"

namespace ulk::platform {

HeapHandle GetProcessHeap() {
  return SystemProcessHeap();
}

void* HeapAlloc(HeapHandle heap, std::uint32_t flags, std::size_t bytes) {
  return SystemHeapAlloc(heap, flags, bytes);
}

void HeapFree(HeapHandle heap, std::uint32_t flags, void* block) {
  SystemHeapFree(heap, flags, block);
}

void* ProcessHeapAlloc(std::size_t bytes) {
  return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void ProcessHeapFree(void* block) {
  HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace ulk::platform
