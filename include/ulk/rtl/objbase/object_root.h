// Object roots: what a component holds of the host's services, chosen by strategy.
#pragma once

#include "quiran_bridge/host_services.h"
#include "ulk/rtl/objbase/service_strategy.h"
#include "ulk/rtl/ref_ptr.h"

namespace ulk {

template <class ServiceStrategy>
class ObjectRootEx : public ServiceStrategy {};

/// The root of a component that keeps the host's locator and, for its whole life, the
/// allocator and tracer obtained through it. Declaration order is acquisition order, so
/// a failed acquisition and destruction both release in reverse: tracer, allocator,
/// locator.
template <>
class ObjectRootEx<StoreServiceStrategy> : public StoreServiceStrategy {
 public:
  /// Throws RuntimeError when the locator gives no allocator or no tracer.
  explicit ObjectRootEx(IServiceLocator* locator)
      : locator_(locator), allocator_(GetAllocator()), tracer_(GetTracer()) {}

  IServiceLocator* locator() const { return locator_.get(); }
  IAllocator* allocator() const { return allocator_.get(); }
  ITracer* tracer() const { return tracer_.get(); }

  RefPtr<IAllocator> GetAllocator() const {
    return RequireService<IAllocator>(locator_.get(), IAllocatorInterfaceId, GetAllocatorErrorLine,
                                      ULK_WIDE("GetAllocator error: can't get interface"));
  }
  RefPtr<ITracer> GetTracer() const {
    return RequireService<ITracer>(locator_.get(), ITracerInterfaceId, GetTracerErrorLine,
                                   ULK_WIDE("GetTracer error: can't get interface"));
  }

 private:
  RefPtr<IServiceLocator> locator_;
  RefPtr<IAllocator> allocator_;
  RefPtr<ITracer> tracer_;
};

}  // namespace ulk
