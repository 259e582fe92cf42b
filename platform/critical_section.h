// A recursive lock with the behaviour of a Windows critical section: the owning thread
// may enter again and must leave as often as it entered. Elsewhere it is a lock word
// that the uncontended path takes and gives back with one atomic operation each; a
// waiter spins briefly, then sleeps on the word (a futex on Linux).
#pragma once

#include "platform/thread_annotations.h"

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <pthread.h>

#include <atomic>
#include <cstdint>
#endif

namespace ulk::platform {

class ULK_CAPABILITY("critical section") CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

#if defined(_WIN32)
  void Enter() ULK_ACQUIRE();
  void Leave() ULK_RELEASE();

 private:
  CRITICAL_SECTION section_;
#else
  void Enter() ULK_ACQUIRE() {
    const std::uintptr_t self = CurrentThread();
    // Only this thread ever stores its own id here, so a stale value is never `self`.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    std::uint32_t expected = Free;
    if (!word_.compare_exchange_strong(expected, Held, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      EnterContended();
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void Leave() ULK_RELEASE() {
    if (--depth_ != 0) {
      return;
    }
    owner_.store(0, std::memory_order_relaxed);
    if (word_.exchange(Free, std::memory_order_release) == HeldWithWaiters) {
      WakeOne();
    }
  }

 private:
  // The lock word's states.
  static constexpr std::uint32_t Free = 0;
  static constexpr std::uint32_t Held = 1;
  static constexpr std::uint32_t HeldWithWaiters = 2;

  static std::uintptr_t CurrentThread() {
    return static_cast<std::uintptr_t>(::pthread_self());
  }
  void EnterContended();
  void WakeOne();

  std::atomic<std::uint32_t> word_{Free};
  std::atomic<std::uintptr_t> owner_{0};  ///< 0 while free
  std::uint32_t depth_ = 0;               ///< touched by the owner only
#endif
};

/// Holds a critical section for the guard's scope, also when an exception passes.
class ULK_SCOPED_CAPABILITY CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& section) ULK_ACQUIRE(section) : section_(section) {
    section_.Enter();
  }
  ~CriticalSectionGuard() ULK_RELEASE() { section_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace ulk::platform
