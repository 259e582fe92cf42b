#include "bridge/service_handle.h"

#include <stdexcept>

namespace kd {

// The framework's own texts, kept exact. Both end at the kernel callback, which drops the
// message: only the project's tests read them.

void ServiceHandle::ThrowWithoutLocator() {
  throw std::runtime_error("servicelocator is 0!");
}

void ServiceHandle::ThrowNotGiven(void* out) {
  ulk::RefPtr<ulk::IObject>::Adopt(static_cast<ulk::IObject*>(out)).Reset();
  throw std::runtime_error("no interface found");
}

bool ServiceHandle::IsAvailable() const {
  if (!locator_) {
    ThrowWithoutLocator();
  }
  void* out = nullptr;
  const ulk::Result result = locator_->GetService(interface_id_, service_id_, &out);
  // A failing locator may still leave a reference behind.
  ulk::RefPtr<ulk::IObject>::Adopt(static_cast<ulk::IObject*>(out)).Reset();
  return ulk::Succeeded(result);
}

}  // namespace kd
