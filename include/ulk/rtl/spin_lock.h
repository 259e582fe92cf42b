// The spin lock that guards the hand-out of the module's factory: a word that is 0 when
// free and 1 when held, taken by exchanging 1 into it.
#pragma once

#include "platform/interlocked.h"
#include "platform/sleep.h"

#include <cstdint>

namespace ulk::detail {

/// Attempts made back to back before the waiter starts sleeping between attempts.
constexpr std::uint32_t SpinAttemptsBeforeSleep = 4000;

/// The services the spin lock uses; tests put counting ones in their place.
struct PlatformSpinServices {
  static platform::AtomicWord Exchange(volatile platform::AtomicWord* word,
                                       platform::AtomicWord value) {
    return platform::AtomicExchange(word, value);
  }
  static void Sleep(std::uint32_t milliseconds) { platform::SleepMilliseconds(milliseconds); }
};

/// Makes `SpinAttemptsBeforeSleep` attempts in a row, the first included, then sleeps
/// one millisecond before each further attempt, with no limit.
template <class Services>
void AcquireSpinLock(volatile platform::AtomicWord* word, Services& services) {
  std::uint32_t failed_attempts = 0;
  while (services.Exchange(word, 1) == 1) {
    if (failed_attempts < SpinAttemptsBeforeSleep - 1) {
      ++failed_attempts;
    } else {
      services.Sleep(1);
    }
  }
}

template <class Services>
void ReleaseSpinLock(volatile platform::AtomicWord* word, Services& services) {
  services.Exchange(word, 0);
}

/// Holds the spin lock for its scope.
template <class Services = PlatformSpinServices>
class SpinLockGuard {
 public:
  explicit SpinLockGuard(volatile platform::AtomicWord* word, Services services = Services())
      : word_(word), services_(services) {
    AcquireSpinLock(word_, services_);
  }
  ~SpinLockGuard() { ReleaseSpinLock(word_, services_); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  volatile platform::AtomicWord* word_;
  Services services_;
};

}  // namespace ulk::detail
