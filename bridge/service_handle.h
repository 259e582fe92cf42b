// Names one host service by service id and interface id, with its own counted reference
// to the locator that gives it out.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/ref_ptr.h"

namespace kd {

class ServiceHandle {
 public:
  ServiceHandle(ulk::ServiceId service_id, ulk::InterfaceId interface_id,
                ulk::IServiceLocator* locator)
      : service_id_(service_id), interface_id_(interface_id), locator_(locator) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  /// Whether the locator gives the service now: only its result code counts. Throws
  /// std::runtime_error without a locator.
  bool IsAvailable() const;

  /// A counted reference to the service. Throws std::runtime_error without a locator or
  /// when the locator does not give the service.
  template <class Interface>
  ulk::RefPtr<Interface> Get() const {
    // Inline: it runs for every forwarded message, and the request is all it does then.
    if (!locator_) {
      ThrowWithoutLocator();
    }
    void* out = nullptr;
    if (ulk::Failed(locator_->GetService(interface_id_, service_id_, &out))) {
      ThrowNotGiven(out);
    }
    return ulk::RefPtr<Interface>::Adopt(static_cast<Interface*>(out));
  }

 private:
  [[noreturn]] static void ThrowWithoutLocator();
  /// Releases what the failing request left in `out`, then throws.
  [[noreturn]] static void ThrowNotGiven(void* out);

  ulk::ServiceId service_id_;
  ulk::InterfaceId interface_id_;
  ulk::RefPtr<ulk::IServiceLocator> locator_;
};

}  // namespace kd
