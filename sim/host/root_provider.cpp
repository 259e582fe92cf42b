/*
 * Hands out a root pointer held in an atomic, or a configured failure; each request is counted,
 * even one with a null `out`.
 */
#include "sim/host/root_provider.h"

namespace sim {

RootProvider::RootProvider(quiran::KernelObject* root)
    : CountedHostObject(kd::IQuiranRootProviderInterfaceId), root_(root) {}

ulk::Result ULK_CALL RootProvider::GetRoot(quiran::KernelObject** out) noexcept {
  ++get_root_calls_;
  if (out == nullptr) {
    return ulk::ResultFailed;
  }
  if (failing_.load()) {
    *out = store_root_on_failure_.load() ? root_.load() : nullptr;
    return failure_.load();
  }
  *out = root_.load();
  return ulk::ResultOk;
}

void RootProvider::FailGetRoot(ulk::Result result, bool store_root) {
  failure_ = result;
  store_root_on_failure_ = store_root;
  // Set last, so that a GetRoot which sees the switch go on also sees the new result and root
  // choice.
  failing_ = true;
}

void RootProvider::StopFailing() {
  failing_ = false;
}

}  // namespace sim
