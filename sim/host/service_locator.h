// The host's service locator: each (interface id, service id) service can be registered,
// missing, or registered later, and can be made to fail; every GetService is recorded.
// Registering takes no reference: the test owns the services, and the counts of each
// service show only what the module holds.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/result_codes.h"
#include "sim/host/counted_host_object.h"
#include "sim/kernel/annotated_mutex.h"
#include "sim/kernel/bounded_record.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace sim {

/// One GetService call.
struct ServiceRequest {
  ulk::InterfaceId iid = 0;
  ulk::ServiceId service_id = 0;
  ulk::Result result = ulk::ResultOk;
  /// A counted reference was left in the out argument.
  bool gave_reference = false;
};

class ServiceLocator final : public CountedHostObject<ulk::IServiceLocator> {
 public:
  /// What GetService returns for a service that is not registered.
  static constexpr ulk::Result MissingResult = ulk::ResultNotFound;

  ServiceLocator() = default;

  /// Gives out `service` for (iid, service_id) from now on; replaces any earlier one.
  template <class Interface>
  void Register(ulk::InterfaceId iid, ulk::ServiceId service_id, Interface* service) {
    RegisterObject(iid, service_id, static_cast<ulk::IObject*>(service), service);
  }
  /// Gives out `services` in turn for (iid, service_id), the next one for each request and
  /// the first again after the last, as a host that hands out a distinct object for every
  /// request; replaces any earlier registration.
  template <class Interface>
  void RegisterInTurn(ulk::InterfaceId iid, ulk::ServiceId service_id,
                      const std::vector<Interface*>& services) {
    std::vector<Service> turn;
    for (Interface* service : services) {
      turn.push_back(Service{static_cast<ulk::IObject*>(service), service});
    }
    RegisterTurn(iid, service_id, std::move(turn));
  }
  void Unregister(ulk::InterfaceId iid, ulk::ServiceId service_id);
  bool IsRegistered(ulk::InterfaceId iid, ulk::ServiceId service_id) const;

  /// GetService for (iid, service_id) fails with `result`: `times` calls from now, or
  /// every call when `times` is 0. It leaves null, or with `leave_reference` a counted
  /// reference to the registered service, if there is one.
  void FailService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                   ulk::Result result = ulk::ResultFailed, bool leave_reference = false,
                   std::uint32_t times = 0);
  void StopFailingService(ulk::InterfaceId iid, ulk::ServiceId service_id);

  /// On success `*out` holds one counted reference to the registered service.
  ulk::Result ULK_CALL GetService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                  void** out) noexcept override;

  std::vector<ServiceRequest> requests() const;
  /// Every request for (iid, service_id) since the last ClearRequests, kept or not.
  std::size_t RequestCount(ulk::InterfaceId iid, ulk::ServiceId service_id) const;
  void ClearRequests();
  /// Off, GetService calls are not recorded, only counted.
  void set_recording(bool enabled) { requests_.set_enabled(enabled); }
  /// Keeps only the first `limit` requests since the last ClearRequests and counts the
  /// rest, so that a long run holds steady memory: DefaultRecordLimit unless set,
  /// NoRecordLimit for all.
  void set_request_limit(std::size_t limit);

 private:
  using Key = std::pair<ulk::InterfaceId, ulk::ServiceId>;
  struct Service {
    ulk::IObject* counted;
    void* interface_pointer;
  };
  struct Failure {
    ulk::Result result;
    bool leave_reference;
    std::uint32_t remaining;  // 0: every call
  };

  struct Turn {
    std::vector<Service> services;
    std::size_t next = 0;
  };

  void RegisterObject(ulk::InterfaceId iid, ulk::ServiceId service_id, ulk::IObject* counted,
                      void* interface_pointer);
  void RegisterTurn(ulk::InterfaceId iid, ulk::ServiceId service_id, std::vector<Service> turn);

  mutable Mutex mutex_;
  std::map<Key, Service> services_ ULK_GUARDED_BY(mutex_);
  std::map<Key, Failure> failures_ ULK_GUARDED_BY(mutex_);
  std::map<Key, Turn> turns_ ULK_GUARDED_BY(mutex_);
  // Its entries only under mutex_; its switches and counts are atomics, read without it.
  BoundedRecord<ServiceRequest> requests_;
  std::map<Key, std::size_t> request_counts_ ULK_GUARDED_BY(mutex_);
};

}  // namespace sim
