// The system's own process heap, under the replaceable functions of process_heap.h.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <cstdlib>
#endif

namespace ulk::platform {

inline void* SystemProcessHeap() {
#if defined(_WIN32)
  return ::GetProcessHeap();
#else
  static char heap_tag;  // any stable non-null handle will do off Windows
  return &heap_tag;
#endif
}

inline void* SystemHeapAlloc(void* heap, std::uint32_t flags, std::size_t bytes) {
#if defined(_WIN32)
  return ::HeapAlloc(heap, flags, bytes);
#else
  static_cast<void>(heap);
  static_cast<void>(flags);
  // HeapAlloc gives a distinct block for 0 bytes; malloc need not.
  return std::malloc(bytes != 0 ? bytes : 1);
#endif
}

inline void SystemHeapFree(void* heap, std::uint32_t flags, void* block) {
#if defined(_WIN32)
  if (block != nullptr) {
    ::HeapFree(heap, flags, block);
  }
#else
  static_cast<void>(heap);
  static_cast<void>(flags);
  std::free(block);
#endif
}

}  // namespace ulk::platform
