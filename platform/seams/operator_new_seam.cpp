// The module's own global operator new and delete in test builds: counted, and able to
// fail on the call that the test arms. Inside the shared module these replace the run
// time's only for the module's own code, which is exactly what the tests want to see.
#include "platform/seams/seam_control.h"

#include <cstdlib>
#include <new>

namespace {

void* CountedAllocate(std::size_t bytes) noexcept {
  ulk::platform::seams::SeamControl& control = ulk::platform::seams::Control();
  if (control.new_failure.NextFails()) {
    return nullptr;
  }
  void* block = std::malloc(bytes != 0 ? bytes : 1);
  if (block != nullptr) {
    ++control.new_blocks.allocations;
  }
  return block;
}

void CountedRelease(void* block) noexcept {
  if (block != nullptr) {
    ++ulk::platform::seams::Control().new_blocks.releases;
    std::free(block);
  }
}

void* AllocateOrThrow(std::size_t bytes) {
  void* block = CountedAllocate(bytes);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

void* operator new(std::size_t bytes) {
  return AllocateOrThrow(bytes);
}
void* operator new[](std::size_t bytes) {
  return AllocateOrThrow(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return CountedAllocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return CountedAllocate(bytes);
}
void operator delete(void* block) noexcept {
  CountedRelease(block);
}
void operator delete[](void* block) noexcept {
  CountedRelease(block);
}
void operator delete(void* block, std::size_t) noexcept {
  CountedRelease(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  CountedRelease(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  CountedRelease(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  CountedRelease(block);
}
