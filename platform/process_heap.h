// The process heap: the Windows process heap on Windows, malloc and free of the C run
// time elsewhere, so a host frees what the module left in a variant the same way.
//
// These functions are defined apart from the rest of the module so that a test build
// can put its counting and failing versions in their place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulk::platform {

using HeapHandle = void*;

HeapHandle GetProcessHeap();
/// `flags` is always 0 in the module. Returns null when no memory is left.
void* HeapAlloc(HeapHandle heap, std::uint32_t flags, std::size_t bytes);
/// `flags` is always 0 in the module; a null `block` is ignored.
void HeapFree(HeapHandle heap, std::uint32_t flags, void* block);

/// `HeapAlloc` and `HeapFree` on the process heap with no flags, each one call from the
/// containers: the three functions above are inlined into them where they are defined.
void* ProcessHeapAlloc(std::size_t bytes);
void ProcessHeapFree(void* block);

}  // namespace ulk::platform
