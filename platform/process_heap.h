// The process heap: the Windows process heap on Windows, malloc and free of the C run
// time elsewhere, so a host frees what the module left in a variant the same way.
//
// These functions are defined apart from the rest of the module so that a test build
// can put its counting and failing versions in their place.
#pragma once

#include <cstddef>

namespace ulk::platform {

/// `HeapAlloc` on the process heap with no flags. Returns null when no memory is left.
void* ProcessHeapAlloc(std::size_t bytes);
/// `HeapFree` on the process heap with no flags; a null `block` is ignored.
void ProcessHeapFree(void* block);

}  // namespace ulk::platform
