// A recursive lock with the behaviour of a Windows critical section: the owning thread
// may enter again and must leave as often as it entered. On Windows it is the system's
// critical section; elsewhere a lock word that the uncontended path takes and gives back
// with one atomic operation each, and that a waiter sleeps on (a futex on Linux).
//
// Both keep the owner and the depth beside the lock, so that the lock can say whether
// the calling thread holds it. Debug builds also check every Leave and the destruction:
// a Leave by a thread that does not hold the lock, or destroying it while held, stops
// the process with the reason on standard error.
#pragma once

#include "platform/stop_process.h"
#include "platform/thread_annotations.h"

#include <atomic>
#include <cstdint>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <pthread.h>
#endif

namespace ulk::platform {

class ULK_CAPABILITY("critical section") CriticalSection {
 public:
#if defined(NDEBUG)
  static constexpr bool ChecksCallers = false;
#else
  static constexpr bool ChecksCallers = true;
#endif

  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() ULK_ACQUIRE() {
    const ThreadId self = CurrentThread();
    // Only this thread ever stores its own id here, so a stale value is never `self`.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      if (ChecksCallers && depth_ == 0) {
        StopProcess("a critical section was entered more often than its depth counts");
      }
      return;
    }
    Acquire();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void Leave() ULK_RELEASE() {
    if (ChecksCallers && !HeldByCurrentThread()) {
      StopProcess("a critical section was left by a thread that does not hold it");
    }
    if (--depth_ != 0) {
      return;
    }
    owner_.store(NoThread, std::memory_order_relaxed);
    Release();
  }

  /// True only on the thread that holds the lock; no other thread gets a stale true.
  bool HeldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == CurrentThread();
  }

 private:
#if defined(_WIN32)
  using ThreadId = DWORD;
  static ThreadId CurrentThread() {
    return ::GetCurrentThreadId();
  }
  void Acquire() {
    ::EnterCriticalSection(&section_);
  }
  void Release() {
    ::LeaveCriticalSection(&section_);
  }
#else
  using ThreadId = std::uintptr_t;
  static ThreadId CurrentThread() {
    return static_cast<ThreadId>(::pthread_self());
  }

  // The lock word's states.
  static constexpr std::uint32_t Free = 0;
  static constexpr std::uint32_t Held = 1;
  static constexpr std::uint32_t HeldWithWaiters = 2;

  void Acquire() {
    std::uint32_t expected = Free;
    if (!word_.compare_exchange_strong(expected, Held, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      AcquireContended();
    }
  }
  void Release() {
    if (word_.exchange(Free, std::memory_order_release) == HeldWithWaiters) {
      WakeOne();
    }
  }
  void AcquireContended();
  /// Whether a bounded spin took the word, as `taken`.
  bool Spin(std::uint32_t taken);
  void WakeOne();
#endif

  /// Neither platform hands out 0 as a thread's id.
  static constexpr ThreadId NoThread = 0;

#if defined(_WIN32)
  CRITICAL_SECTION section_;
#else
  std::atomic<std::uint32_t> word_{Free};
#endif
  std::atomic<ThreadId> owner_{NoThread};
  std::uint32_t depth_ = 0;  ///< touched by the owner only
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
