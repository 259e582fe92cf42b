// Names one host service by service id and interface id, with its own counted reference
// to the locator that gives it out.
#pragma once

#include "quiran_bridge/host_services.h"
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
    return ulk::RefPtr<Interface>::Adopt(static_cast<Interface*>(GetRaw()));
  }

 private:
  void* GetRaw() const;

  ulk::ServiceId service_id_;
  ulk::InterfaceId interface_id_;
  ulk::RefPtr<ulk::IServiceLocator> locator_;
};

}  // namespace kd
