// The rule every test-only failure follows: fail the N-th call after arming, once or from
// then on. Header-only and built of atomics alone, so that the module's seams and the
// simulated host and kernel share it, it is constant-initialised, and several threads may
// count calls at once. Arming while other threads count is not ordered with their calls.
#pragma once

#include <atomic>
#include <cstdint>

namespace ulk::platform {

class FailureSwitch {
 public:
  constexpr FailureSwitch() = default;
  FailureSwitch(const FailureSwitch&) = delete;
  FailureSwitch& operator=(const FailureSwitch&) = delete;

  /// From now, the `nth` call (1-based) fails, and with `and_later` every later one too;
  /// 0 fails none. Counts start again from zero.
  void Arm(std::int32_t nth, bool and_later = false) {
    fail_at_ = 0;
    calls_ = 0;
    failures_ = 0;
    and_later_ = and_later;
    fail_at_ = nth;
  }
  /// No call fails any more; the counts stay.
  void Disarm() { fail_at_ = 0; }

  /// Counts one call and says whether it must fail.
  bool NextFails() {
    const std::int32_t call = ++calls_;
    const std::int32_t nth = fail_at_.load();
    const bool fails = nth > 0 && (call == nth || (and_later_.load() && call > nth));
    if (fails) {
      ++failures_;
    }
    return fails;
  }

  /// Calls since the last Arm, failed ones included, and how many of them failed.
  std::int32_t calls() const { return calls_.load(); }
  std::int32_t failures() const { return failures_.load(); }

 private:
  std::atomic<std::int32_t> fail_at_{0};
  std::atomic<bool> and_later_{false};
  std::atomic<std::int32_t> calls_{0};
  std::atomic<std::int32_t> failures_{0};
};

}  // namespace ulk::platform
