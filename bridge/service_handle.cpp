#include "bridge/service_handle.h"

#include <stdexcept>

namespace kd {

namespace {

ulk::IServiceLocator& RequireLocator(const ulk::RefPtr<ulk::IServiceLocator>& locator) {
  if (!locator) {
    // The framework's own texts, here and below, kept exact. Both end at the kernel
    // callback, which drops the message: only the project's tests read them.
    throw std::runtime_error("servicelocator is 0!");
  }
  return *locator;
}

}  // namespace

bool ServiceHandle::IsAvailable() const {
  void* out = nullptr;
  const ulk::Result result = RequireLocator(locator_).GetService(interface_id_, service_id_, &out);
  // A failing locator may still leave a reference behind.
  ulk::RefPtr<ulk::IObject>::Adopt(static_cast<ulk::IObject*>(out)).Reset();
  return ulk::Succeeded(result);
}

void* ServiceHandle::GetRaw() const {
  void* out = nullptr;
  const ulk::Result result = RequireLocator(locator_).GetService(interface_id_, service_id_, &out);
  if (ulk::Failed(result)) {
    ulk::RefPtr<ulk::IObject>::Adopt(static_cast<ulk::IObject*>(out)).Reset();
    throw std::runtime_error("no interface found");
  }
  return out;
}

}  // namespace kd
