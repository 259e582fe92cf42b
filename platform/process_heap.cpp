// The shipped module's process heap: the system's, unchanged.
#include "platform/process_heap.h"

#include "platform/system_heap.h"

namespace ulk::platform {

void* ProcessHeapAlloc(std::size_t bytes) {
  return SystemHeapAlloc(bytes);
}

void ProcessHeapFree(void* block) {
  SystemHeapFree(block);
}

}  // namespace ulk::platform
