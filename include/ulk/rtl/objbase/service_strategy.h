// Service strategies: how a component's root obtains the host's services.
#pragma once

#include "quiran_bridge/host_services.h"
#include "ulk/rtl/exception.h"
#include "ulk/rtl/ref_ptr.h"

#include <cstdint>

namespace ulk {

/// The root of an object that holds no host services and no data.
struct NoServiceStrategy {};

/// Obtains a service straight from a locator, or raises the component's service error.
class DirectServiceStrategy {
 public:
  /// The throw site that service errors report, the framework's own, kept exact. The
  /// error ends in the component's creation (ResultFailed), so only code inside the
  /// module and the project's tests read it.
  static constexpr const char* ErrorFile = "o:\\include\\ulk/rtl/objbase";

 protected:
  /// A counted reference to the service, or a RuntimeError with `line` and `message`.
  /// A failing locator may still leave a reference behind; it is released.
  template <class Interface>
  static RefPtr<Interface> RequireService(IServiceLocator* locator, InterfaceId iid,
                                          std::int32_t line, const wchar16* message) {
    void* out = nullptr;
    const Result result = locator->GetService(iid, DefaultServiceId, &out);
    RefPtr<Interface> service = RefPtr<Interface>::Adopt(static_cast<Interface*>(out));
    // A success without a service is no service either.
    if (Failed(result) || !service) {
      service.Reset();
      ThrowRuntimeError(ErrorFile, line, message);
    }
    return service;
  }
};

/// Keeps the locator, allocator and tracer in the object root (see ObjectRootEx).
class StoreServiceStrategy : public DirectServiceStrategy {
 public:
  // The framework's own lines for the error, kept exact, so they name no line of this
  // file; like the throw site, only the module and the project's tests read them.
  static constexpr std::int32_t GetAllocatorErrorLine = 125;
  static constexpr std::int32_t GetTracerErrorLine = 133;
};

}  // namespace ulk
