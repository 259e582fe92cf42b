// A recursive lock with the behaviour of a Windows critical section: the owning thread
// may enter again and must leave as often as it entered. On Windows it is the system's
// critical section; elsewhere a lock word that the uncontended path takes and gives back
// with one atomic operation each, and waiters that queue beside it and sleep (a futex on
// Linux).
//
// Under contention the Linux lock favours throughput, as the system's critical section
// does: a leaving owner may enter again at once, so that one thread works through many
// holds with the word and the guarded data in its own cache. A thread that finds the lock
// held looks at the word for a couple of microseconds, then joins a queue, first come
// first served, and sleeps. Only the queue's head waits for the word; the others sleep
// until they are the head. A head that has waited FairAfter claims the next turn: nobody
// else takes the word once the current hold ends, so the head enters then. A head that
// shares its core with the owner gets to run only when the owner does not: the owner
// hands it the turn after GiveWayAfter. A waiter with k waiters ahead of it thus enters
// at the latest with the (k+1)-th turn claimed or handed over.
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

#if !defined(_WIN32)
  /// How long the queue's head waits before it claims the next turn.
  static constexpr std::chrono::microseconds FairAfter{500};
  /// How long the head waits at most when it gets no core to claim its turn: the owner
  /// then hands the turn to it.
  static constexpr std::chrono::microseconds GiveWayAfter{1000};

  /// How many threads wait in the queue or hold a claim, not yet in: a snapshot.
  std::uint32_t WaitingThreads() const {
    return waiting_.load(std::memory_order_seq_cst);
  }
  /// How many turns heads have claimed, or owners have handed to them, since construction.
  std::uint32_t ClaimedTurns() const {
    return claims_.load(std::memory_order_seq_cst);
  }
  /// For the holder only, and only if it came in through the queue: how many turns had
  /// been claimed or handed over when it entered. ClaimedTurns() read during the hold
  /// may count more: the next head may claim the following turn while this one holds.
  std::uint32_t ClaimedTurnsAtEntry() const {
    return claims_at_entry_;
  }
#endif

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
#if defined(__x86_64__) || defined(__i386__)
    // The thread pointer, which is what pthread_self returns here, read in one
    // instruction instead of a call on every Enter.
    return reinterpret_cast<ThreadId>(__builtin_thread_pointer());
#else
    return static_cast<ThreadId>(::pthread_self());
#endif
  }

  // The lock word. Every bit but Locked sends a Leave down its slow path.
  static constexpr std::uint32_t Locked = 1;
  /// A waiter claimed the next turn: nobody else takes the word.
  static constexpr std::uint32_t HandOff = 2;
  /// The claimant sleeps until the owner leaves: that Leave wakes it.
  static constexpr std::uint32_t ClaimantSleeps = 4;
  /// The next Leave wakes the queue's head.
  static constexpr std::uint32_t WakeHead = 8;
  /// Every how many holds the owner looks at the queue's head.
  static constexpr std::uint32_t LooksEvery = 128;
  /// Whether a thread that holds no claim may take a word in this state.
  static constexpr bool Takeable(std::uint32_t word) {
    return (word & (Locked | HandOff)) == 0;
  }

  void Acquire() {
    std::uint32_t expected = 0;
    if (!word_.compare_exchange_strong(expected, Locked, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      AcquireContended();
    }
  }
  void Release() {
    // Now and then the owner looks whether the queue's head has waited too long to get a
    // core of its own to claim its turn.
    if ((++holds_ & (LooksEvery - 1)) == 0) {
      GiveWayIfOverdue();
    }
    const std::uint32_t left = word_.fetch_sub(Locked, std::memory_order_release) - Locked;
    if (left != 0) {
      ReleaseContended(left);
    }
  }

  /// A queued thread, on its own stack.
  struct Waiter;
  void AcquireContended();
  /// Looks at the word a few times and takes it if it is free: whether it did.
  bool TakeWhenFree();
  void Enqueue(Waiter& waiter);
  /// Under the queue lock: `waiter` heads the queue from now on.
  void MakeHead(Waiter& waiter);
  static void WaitToBeHead(Waiter& waiter);
  /// The head's wait: takes the word when free, or claims the next turn once due.
  void WaitAsHead(Waiter& head);
  /// Whether this thread runs on the core where the last waiter took its turn.
  bool SharesTheTurnsCore() const;
  /// After the head took the word: out of the queue, the next waiter woken at Leave.
  void EnteredAsHead(Waiter& head);
  enum class Claim { Begun, Granted, Later };
  /// A due head leaves the queue to claim its turn (Begun), or to take the turn that the
  /// owner handed it (Granted); or stays the head while another claim pends (Later).
  Claim BeginClaim(Waiter& head);
  /// Under the queue lock: takes `head` out and makes the next waiter the head, quiet and
  /// signalled if `claimed`; returns the new head.
  Waiter* Unlink(Waiter& head, bool claimed);
  /// Out of the queue and due: claims the next turn and waits for it.
  void ClaimTurn();
  void TakeClaimedTurn();
  /// A waiter that took the word: no longer waiting.
  void TookTurn();
  void ReleaseContended(std::uint32_t left);
  /// Hands the next turn to a head that has waited GiveWayAfter: it lacks a core to claim
  /// the turn itself, and gets one once this thread sleeps.
  void GiveWayIfOverdue();
  /// Wakes the queue's head if it waits for a wake-up.
  void WakeQueueHead();
  void LockQueue();
  void UnlockQueue();
#endif

  /// Neither platform hands out 0 as a thread's id.
  static constexpr ThreadId NoThread = 0;

#if defined(_WIN32)
  CRITICAL_SECTION section_;
#else
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> claim_signal_{0};  ///< the claimant sleeps here
  std::atomic<std::uint32_t> waiting_{0};       ///< queued or claiming, not yet in
  std::atomic<std::uint32_t> claims_{0};        ///< turns claimed or handed over
  /// A head has left the queue to claim its turn and has not claimed it yet.
  std::atomic<bool> claim_pending_{false};
  /// The core where the last waiter took its turn, -1 before any.
  std::atomic<int> turn_core_{-1};
  /// When the present head became the head, in about microseconds (see Microseconds).
  std::atomic<std::uint32_t> head_since_{0};
  std::atomic<std::uint32_t> queue_lock_{0};  ///< guards head_, tail_ and Waiter::next
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::uint32_t holds_ = 0;  ///< touched by the owner only
  /// claims_ as read just before the CAS that took the word on a queued path; written
  /// after the CAS, so touched by the owner only. The fast path leaves it alone.
  std::uint32_t claims_at_entry_ = 0;
#endif
  std::atomic<ThreadId> owner_{NoThread};
  std::uint32_t depth_ = 0;  ///< touched by the owner only
#if !defined(_WIN32)
  /// The owner whose turn a waiter took last: it queues at its next contended Enter.
  std::atomic<ThreadId> yielded_by_{NoThread};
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
