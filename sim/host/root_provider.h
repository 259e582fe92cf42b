// The host service that hands out the kernel's root object, with a switch to fail.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/counted_host_object.h"

#include <atomic>
#include <cstdint>

namespace sim {

class RootProvider final : public CountedHostObject<kd::IQuiranRootProvider> {
 public:
  explicit RootProvider(quiran::KernelObject* root);

  /// Stores the root (uncounted) and returns 0; when failing, returns the failure and
  /// stores null, or the root when asked to.
  ulk::Result ULK_CALL GetRoot(quiran::KernelObject** out) noexcept override;

  /// Every GetRoot from now fails with `result`, storing the root if `store_root`.
  void FailGetRoot(ulk::Result result = ulk::ResultFailed, bool store_root = false);
  void StopFailing();
  /// The root handed out from now, null included.
  void set_root(quiran::KernelObject* root) { root_ = root; }
  std::int32_t get_root_calls() const { return get_root_calls_.load(); }

 private:
  std::atomic<quiran::KernelObject*> root_;
  std::atomic<bool> failing_{false};
  std::atomic<ulk::Result> failure_{ulk::ResultFailed};
  std::atomic<bool> store_root_on_failure_{false};
  std::atomic<std::int32_t> get_root_calls_{0};
};

}  // namespace sim
