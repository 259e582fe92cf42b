#include "sim/host/service_locator.h"

namespace sim {

void ServiceLocator::RegisterObject(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                    ulk::IObject* counted, void* interface_pointer) {
  MutexLock lock(mutex_);
  services_[Key(iid, service_id)] = Service{counted, interface_pointer};
  turns_.erase(Key(iid, service_id));
}

void ServiceLocator::RegisterTurn(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                  std::vector<Service> turn) {
  MutexLock lock(mutex_);
  services_.erase(Key(iid, service_id));
  turns_[Key(iid, service_id)] = Turn{std::move(turn), 0};
}

void ServiceLocator::Unregister(ulk::InterfaceId iid, ulk::ServiceId service_id) {
  MutexLock lock(mutex_);
  services_.erase(Key(iid, service_id));
  turns_.erase(Key(iid, service_id));
}

bool ServiceLocator::IsRegistered(ulk::InterfaceId iid, ulk::ServiceId service_id) const {
  MutexLock lock(mutex_);
  return services_.count(Key(iid, service_id)) != 0 || turns_.count(Key(iid, service_id)) != 0;
}

void ServiceLocator::FailService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                 ulk::Result result, bool leave_reference, std::uint32_t times) {
  MutexLock lock(mutex_);
  failures_[Key(iid, service_id)] = Failure{result, leave_reference, times};
}

void ServiceLocator::StopFailingService(ulk::InterfaceId iid, ulk::ServiceId service_id) {
  MutexLock lock(mutex_);
  failures_.erase(Key(iid, service_id));
}

ulk::Result ULK_CALL ServiceLocator::GetService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                                void** out) noexcept {
  ServiceRequest request{iid, service_id, ulk::ResultOk, false};
  const Service* given = nullptr;
  Service found{nullptr, nullptr};
  {
    MutexLock lock(mutex_);
    const Key key(iid, service_id);
    auto service = services_.find(key);
    auto failure = failures_.find(key);
    if (service != services_.end()) {
      found = service->second;
    }
    auto turn = turns_.find(key);
    if (turn != turns_.end() && !turn->second.services.empty()) {
      found = turn->second.services[turn->second.next];
      turn->second.next = (turn->second.next + 1) % turn->second.services.size();
    }
    if (out == nullptr) {
      request.result = ulk::ResultFailed;
    } else if (failure != failures_.end()) {
      request.result = failure->second.result;
      if (failure->second.leave_reference && found.counted != nullptr) {
        given = &found;
      }
      if (failure->second.remaining != 0 && --failure->second.remaining == 0) {
        failures_.erase(failure);
      }
    } else if (found.counted == nullptr) {
      request.result = MissingResult;
    } else {
      given = &found;
    }
  }
  // Outside the lock: a service's AddRef may call back into the locator.
  if (out != nullptr) {
    *out = nullptr;
    if (given != nullptr) {
      given->counted->AddRef();
      *out = given->interface_pointer;
      request.gave_reference = true;
    }
  }
  MutexLock lock(mutex_);
  ++request_counts_[Key{iid, service_id}];
  requests_.Add(std::move(request));
  return request.result;
}

std::vector<ServiceRequest> ServiceLocator::requests() const {
  MutexLock lock(mutex_);
  return requests_.entries();
}

std::size_t ServiceLocator::RequestCount(ulk::InterfaceId iid, ulk::ServiceId service_id) const {
  MutexLock lock(mutex_);
  const auto found = request_counts_.find(Key{iid, service_id});
  return found != request_counts_.end() ? found->second : 0;
}

void ServiceLocator::ClearRequests() {
  MutexLock lock(mutex_);
  requests_.Clear();
  request_counts_.clear();
}

void ServiceLocator::set_request_limit(std::size_t limit) {
  requests_.set_limit(limit);
}

}  // namespace sim
