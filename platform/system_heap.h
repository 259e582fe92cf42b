// The system's own process heap, under the replaceable functions of process_heap.h:
// HeapAlloc and HeapFree on GetProcessHeap() with no flags on Windows, malloc and free
// elsewhere.
#pragma once

#include "platform/known_system.h"

#include <cstddef>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <cstdlib>
#endif

namespace ulk::platform {

inline void* SystemHeapAlloc(std::size_t bytes) {
#if defined(_WIN32)
  return ::HeapAlloc(::GetProcessHeap(), 0, bytes);
#else
  // HeapAlloc gives a distinct block for 0 bytes; malloc need not.
  return std::malloc(bytes != 0 ? bytes : 1);
#endif
}

inline void SystemHeapFree(void* block) {
#if defined(_WIN32)
  if (block != nullptr) {
    ::HeapFree(::GetProcessHeap(), 0, block);
  }
#else
  std::free(block);
#endif
}

}  // namespace ulk::platform
