#include "sim/kernel_check/time_limits.h"

#include <atomic>
#include <cstdint>

namespace kernel_check {

namespace {

// Atomic: on Windows a kernel thread that a hung check left behind may still read them
// while the next run sets them. Milliseconds in 32 bits are lock-free on every target.
std::atomic<std::int32_t> delivery_ms{static_cast<std::int32_t>(TimeLimits{}.delivery.count())};
std::atomic<std::int32_t> close_ms{static_cast<std::int32_t>(TimeLimits{}.close.count())};

}  // namespace

TimeLimits CurrentTimeLimits() {
  TimeLimits limits;
  limits.delivery = std::chrono::milliseconds(delivery_ms.load());
  limits.close = std::chrono::milliseconds(close_ms.load());
  return limits;
}

void SetTimeLimits(const TimeLimits& limits) {
  delivery_ms.store(static_cast<std::int32_t>(limits.delivery.count()));
  close_ms.store(static_cast<std::int32_t>(limits.close.count()));
}

std::string DurationText(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

}  // namespace kernel_check
