// A recursive lock with the behaviour of a Windows critical section: the owning thread
// may enter again and must leave as often as it entered. On Windows it is the system's
// critical section; elsewhere a lock word that the uncontended path takes and gives back
// with one atomic operation each, and that waiters sleep beside (a futex on Linux).
//
// Under contention the Linux lock favours throughput, as the system's critical section
// does: a leaving owner may enter again at once, so that one thread works through many
// holds with the word and the guarded data in its own cache. One waiter stays awake for
// the word, the others sleep, and a Leave wakes a sleeper only when no waiter is awake,
// so a busy owner seldom pays for a wake-up. A sleeper kept out 5 milliseconds wakes by
// itself and claims the next turn, which bounds how long others keep it out.
//
// Both keep the owner and the depth beside the lock, so that the lock can say whether
// the calling thread holds it. Debug builds also check every Leave and the destruction:
// a Leave by a thread that does not hold it, or destroying it while held, stops the
// process with the reason on standard error.
#pragma once

#include "platform/known_system.h"

#include "platform/stop_process.h"
#include "platform/thread_annotations.h"

#include <atomic>
#include <chrono>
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

  // The lock word: bits for the state, above them the number of sleeping waiters.
  static constexpr std::uint32_t Locked = 1;
  /// One waiter stays awake for the word: a Leave need not wake a sleeper.
  static constexpr std::uint32_t Awake = 2;
  /// A waiter kept out too long has the next turn: nobody else takes the word.
  static constexpr std::uint32_t HandOff = 4;
  /// A sleeper was woken and has not run yet: a Leave need not wake another.
  static constexpr std::uint32_t Waking = 8;
  static constexpr std::uint32_t OneWaiter = 16;
  /// Whether a waiter may take a word in this state: nobody holds it or has the turn.
  static constexpr bool Takeable(std::uint32_t word) {
    return (word & (Locked | HandOff)) == 0;
  }

  void Acquire() {
    std::uint32_t expected = 0;
    if (!word_.compare_exchange_strong(expected, Locked, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      AcquireContended(expected);
    }
  }
  void Release() {
    const std::uint32_t left = word_.fetch_sub(Locked, std::memory_order_release) - Locked;
    if (left != 0) {
      ReleaseContended(left);
    }
  }
  void AcquireContended(std::uint32_t seen);
  /// Looks at the word until it is free, briefly or, for the awake waiter, longer;
  /// whether it was, with the word in `seen`.
  bool LookUntilFree(std::uint32_t& seen, bool awake);
  /// Claims the next turn, as a waiter kept out too long, and waits for the word; false
  /// if another waiter has the turn.
  bool TakeTurn(std::uint32_t& seen, bool& awake);
  /// Whether owners enter again and again, each at once after leaving.
  bool Hammered() const;
  void ReleaseContended(std::uint32_t left);
  /// Sleeps until a Leave has posted a wake-up for a sleeper, and takes it: true; or
  /// until `timeout` has passed, and leaves the sleepers: false.
  bool WaitForWakeUp(std::chrono::nanoseconds timeout);
  /// Takes this thread out of the sleepers' count, unless a wake-up is on its way to it.
  bool LeaveSleepers();
  void PostWakeUp();
#endif

  /// Neither platform hands out 0 as a thread's id.
  static constexpr ThreadId NoThread = 0;

#if defined(_WIN32)
  CRITICAL_SECTION section_;
#else
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> wake_ups_{0};     ///< posted and not yet taken; sleepers wait here
  std::atomic<std::uint32_t> turn_signal_{0};  ///< changed by a Leave that ends a claimed wait
  std::atomic<std::uint32_t> turn_began_{0};   ///< when the word last changed hands contended
  /// Entries past an awake waiter since one last found the word free at its first look.
  std::atomic<std::uint32_t> hammered_{0};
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
