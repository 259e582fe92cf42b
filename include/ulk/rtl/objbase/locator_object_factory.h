// The creation policy of counted objects: one block of exactly the object's size from
// the host allocator that the locator gives out.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/ref_ptr.h"

#include <cstddef>
#include <new>

namespace ulk {

struct LocatorObjectFactory {
  /// Stores the new object, with a count of 1, in `*out`, or null on failure. Returns
  /// the locator's own code when it gives no allocator (nothing allocated), and
  /// ResultFailed when allocation or construction fails (the block goes back).
  /// The alignment that hosts are told their allocator's blocks need (docs/integrating.md).
  static constexpr std::size_t BlockAlignment = 8;

  template <class ObjectType>
  static Result Create(IServiceLocator* locator, ObjectType** out) {
    static_assert(alignof(ObjectType) <= BlockAlignment,
                  "an object placed in a host block needs no more than the promised alignment");
    *out = nullptr;
    void* raw = nullptr;
    Result result = locator->GetService(IAllocatorInterfaceId, DefaultServiceId, &raw);
    const RefPtr<IAllocator> allocator = RefPtr<IAllocator>::Adopt(static_cast<IAllocator*>(raw));
    if (Failed(result)) {
      return result;
    }
    if (!allocator) {
      return ResultFailed;
    }
    // The one place where creation turns every exception into a result code.
    try {
      void* block = allocator->Allocate(static_cast<std::uint32_t>(sizeof(ObjectType)));
      if (block == nullptr) {
        throw std::bad_alloc();
      }
      try {
        ObjectType* object = new (block) ObjectType(locator);
        object->KeepBlockAllocator(allocator);
        *out = object;
      } catch (...) {
        allocator->Free(block);
        throw;
      }
    } catch (...) {
      result = ResultFailed;
    }
    return result;
  }
};

}  // namespace ulk
