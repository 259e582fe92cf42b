// The host's service interfaces that the module calls.
#pragma once

#include "contracts/iobject.h"

namespace ulk {

class IServiceLocator : public IObject {
 public:
  /// On success `*out` holds one counted reference. A failing host leaves null or a
  /// counted reference, which the caller releases as well.
  virtual Result ULK_CALL GetService(InterfaceId iid, ServiceId service_id, void** out) = 0;

 protected:
  ~IServiceLocator() = default;
};

class IAllocator : public IObject {
 public:
  /// Returns a block of `size` bytes, or null when no memory is left.
  virtual void* ULK_CALL Allocate(std::uint32_t size) = 0;
  /// Part of the host's table; the module never calls it.
  virtual void* ULK_CALL Reallocate(void* block, std::uint32_t size) = 0;
  virtual void ULK_CALL Free(void* block) = 0;

 protected:
  ~IAllocator() = default;
};

/// Held for the life of a component and never called.
class ITracer : public IObject {
 protected:
  ~ITracer() = default;
};

}  // namespace ulk
