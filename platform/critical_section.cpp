#include "platform/critical_section.h"

#if !defined(_WIN32)
#include <algorithm>
#include <chrono>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace ulk::platform {

#if defined(_WIN32)

CriticalSection::CriticalSection() {
  ::InitializeCriticalSection(&section_);
}
CriticalSection::~CriticalSection() {
  if (ChecksCallers && owner_.load(std::memory_order_relaxed) != NoThread) {
    StopProcess("a critical section was destroyed while held");
  }
  ::DeleteCriticalSection(&section_);
}

#else

namespace {
// While the owner runs on another core a hold ends within a microsecond or so: a
// newcomer looks at the word PauseRounds + 1 times, 1, 2, 4 ... 32 pauses apart (a couple
// of microseconds), before it queues and sleeps.
constexpr int PauseRounds = 6;
// A claimant gives its core away this many times before it sleeps, so that an owner that
// waits for that core ends its hold without having to wake the claimant.
constexpr int ClaimYields = 8;

using Clock = std::chrono::steady_clock;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

/// The wait between two looks: 2^round pauses, or the core given away from PauseRounds on.
void Backoff(int round) {
  if (round < PauseRounds) {
    for (int pause = 0; pause < 1 << round; ++pause) {
      CpuRelax();
    }
  } else {
    ::sched_yield();
  }
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the word itself");

std::uint32_t* KernelWord(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}

// Returns at once when the word no longer holds `value`, else on a wake-up, when
// `timeout` (if any) has passed, or for no reason at all: the caller looks again.
void WaitWhileEquals(std::atomic<std::uint32_t>& word, std::uint32_t value,
                     const Clock::duration* timeout) {
  timespec relative{};
  if (timeout != nullptr) {
    const auto left = std::max(*timeout, Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    relative.tv_sec = static_cast<time_t>(seconds.count());
    relative.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
  }
  ::syscall(SYS_futex, KernelWord(word), FUTEX_WAIT_PRIVATE, value,
            timeout != nullptr ? &relative : nullptr, nullptr, 0);
}

void WakeWaiter(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, KernelWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

/// Changes `signal`, so that a waiter about to sleep on it returns at once.
void Signal(std::atomic<std::uint32_t>& signal) {
  signal.fetch_add(1, std::memory_order_seq_cst);
}
}  // namespace

struct CriticalSection::Waiter {
  Waiter* next = nullptr;
  std::atomic<bool> is_head{false};
  /// The owner handed the next turn to this head: HandOff is its own.
  std::atomic<bool> granted{false};
  /// The waiter sleeps here; whoever wakes it changes it first.
  std::atomic<std::uint32_t> signal{0};
  /// It became the head, or asked for a wake-up, or was handed its turn, and nobody has
  /// woken it since: the next to find it so wakes it.
  std::atomic<bool> unwoken{false};
  // Written when it becomes the head: under the queue lock, before is_head.
  Clock::time_point since{};
  /// It queued or became the head as turns passed by claims, behind owners that enter
  /// again and again: it asks none of them to wake it, which each would pay for.
  bool quiet = false;
};

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() {
  if (ChecksCallers && (word_.load(std::memory_order_relaxed) & Locked) != 0) {
    StopProcess("a critical section was destroyed while held");
  }
}

void CriticalSection::AcquireContended() {
  // The fast path fails on any bit: the word may still be free.
  std::uint32_t seen = word_.load(std::memory_order_relaxed);
  while (Takeable(seen)) {
    if (word_.compare_exchange_weak(seen, seen | Locked, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      return;
    }
  }
  // An owner whose turn a waiter just took queues at once: looking for the word would
  // only cut that turn short.
  const ThreadId self = CurrentThread();
  const bool yielded = yielded_by_.load(std::memory_order_relaxed) == self;
  if (yielded) {
    yielded_by_.store(NoThread, std::memory_order_relaxed);
  } else if (TakeWhenFree()) {
    return;
  }
  Waiter waiter;
  waiter.quiet = yielded;
  Enqueue(waiter);
  WaitToBeHead(waiter);
  WaitAsHead(waiter);
}

bool CriticalSection::TakeWhenFree() {
  for (int round = 0;; ++round) {
    std::uint32_t seen = word_.load(std::memory_order_relaxed);
    while (Takeable(seen)) {
      if (word_.compare_exchange_weak(seen, seen | Locked, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return true;
      }
    }
    if (round == PauseRounds) {
      return false;
    }
    Backoff(round);
  }
}

void CriticalSection::Enqueue(Waiter& waiter) {
  LockQueue();
  if (tail_ == nullptr) {
    head_ = &waiter;
    MakeHead(waiter);
    waiter.is_head.store(true, std::memory_order_relaxed);
  } else {
    tail_->next = &waiter;
  }
  tail_ = &waiter;
  // Counted inside the queue lock: a thread that sees the count queues behind this one.
  waiting_.fetch_add(1, std::memory_order_seq_cst);
  UnlockQueue();
}

namespace {
/// The clock of head_since_: microseconds, near enough, in 32 bits; only differences of
/// under half an hour matter.
std::uint32_t Microseconds(Clock::time_point at) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() >> 10);
}
}  // namespace

void CriticalSection::MakeHead(Waiter& waiter) {
  waiter.since = Clock::now();
  head_since_.store(Microseconds(waiter.since), std::memory_order_relaxed);
}

void CriticalSection::WaitToBeHead(Waiter& waiter) {
  for (;;) {
    // The signal is read first: a wake-up after this read changes it, and the wait
    // returns at once.
    const std::uint32_t signal = waiter.signal.load(std::memory_order_seq_cst);
    if (waiter.is_head.load(std::memory_order_acquire)) {
      return;
    }
    WaitWhileEquals(waiter.signal, signal, nullptr);
  }
}

bool CriticalSection::SharesTheTurnsCore() const {
  const int core = ::sched_getcpu();
  return core >= 0 && core == turn_core_.load(std::memory_order_relaxed);
}

void CriticalSection::WaitAsHead(Waiter& head) {
  // The head asks the next Leave to wake it, and asks again unless it finds the owner it
  // asked about back in when it looks: that owner enters again and again, and would pay
  // for every wake-up.
  bool may_ask = !head.quiet;
  bool woken = false;
  ThreadId asked_about = NoThread;
  for (;;) {
    // The signal is read before the word: a wake-up after this read changes it, and the
    // wait below returns at once.
    const std::uint32_t signal = head.signal.load(std::memory_order_seq_cst);
    if (head.granted.load(std::memory_order_acquire)) {
      BeginClaim(head);
      TakeClaimedTurn();
      return;
    }
    std::uint32_t seen = word_.load(std::memory_order_seq_cst);
    const Clock::time_point now = Clock::now();
    if (Takeable(seen)) {
      // A head that left the queue to claim its turn comes first.
      if (!claim_pending_.load(std::memory_order_seq_cst)) {
        // Nobody but this head claims a turn now: a claim for it, handed over by the
        // owner, sets HandOff and fails the CAS.
        const std::uint32_t claims = claims_.load(std::memory_order_seq_cst);
        if (word_.compare_exchange_weak(seen, seen | Locked, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
          claims_at_entry_ = claims;
          EnteredAsHead(head);
          return;
        }
        continue;
      }
      const Clock::duration soon = FairAfter / 4;
      WaitWhileEquals(head.signal, signal, &soon);
      continue;
    }
    if (woken) {
      woken = false;
      may_ask = owner_.load(std::memory_order_relaxed) != asked_about;
    }
    // A head on the core of the turn it waits for gets to run only when that owner does
    // not: waking to claim the turn would cost more than the owner's handing it over.
    const bool patient = SharesTheTurnsCore();
    const Clock::time_point due = head.since + (patient ? GiveWayAfter + FairAfter : FairAfter);
    if (now >= due) {
      switch (BeginClaim(head)) {
        case Claim::Granted:
          TakeClaimedTurn();
          return;
        case Claim::Begun:
          ClaimTurn();
          return;
        case Claim::Later:
          break;
      }
      // The claimant before this one has yet to claim its turn or to take it.
      const Clock::duration soon = FairAfter / 4;
      WaitWhileEquals(head.signal, signal, &soon);
      continue;
    }
    bool asked = false;
    if (may_ask && !patient) {
      asked_about = owner_.load(std::memory_order_relaxed);
      head.unwoken.store(true, std::memory_order_seq_cst);
      if ((seen & WakeHead) == 0 &&
          !word_.compare_exchange_weak(seen, seen | WakeHead, std::memory_order_seq_cst,
                                       std::memory_order_relaxed)) {
        continue;
      }
      asked = true;
    }
    const Clock::duration timeout = due - now;
    WaitWhileEquals(head.signal, signal, &timeout);
    woken = asked && head.signal.load(std::memory_order_relaxed) != signal;
  }
}

void CriticalSection::EnteredAsHead(Waiter& head) {
  LockQueue();
  Waiter* const next = Unlink(head, false);
  UnlockQueue();
  if (next != nullptr) {
    // The next head is woken when this thread leaves, not while it holds the word.
    word_.fetch_or(WakeHead, std::memory_order_relaxed);
  }
  TookTurn();
}

CriticalSection::Claim CriticalSection::BeginClaim(Waiter& head) {
  LockQueue();
  const bool granted = head.granted.load(std::memory_order_relaxed);
  if (!granted && (claim_pending_.load(std::memory_order_seq_cst) ||
                   (word_.load(std::memory_order_seq_cst) & HandOff) != 0)) {
    // One claim at a time, in the queue's order: this head stays the head.
    UnlockQueue();
    return Claim::Later;
  }
  if (!granted) {
    claim_pending_.store(true, std::memory_order_relaxed);
  }
  // The next turn is this thread's, on this core: the next head, woken below, tells from
  // this whether it shares that core.
  turn_core_.store(::sched_getcpu(), std::memory_order_relaxed);
  Waiter* const next = Unlink(head, true);
  UnlockQueue();
  // The next head is woken now, before the claim, so that the word need not wait for it:
  // only this thread may take the word before it.
  if (next != nullptr) {
    WakeWaiter(next->signal);
  }
  return granted ? Claim::Granted : Claim::Begun;
}

CriticalSection::Waiter* CriticalSection::Unlink(Waiter& head, bool claimed) {
  Waiter* const next = head.next;
  head_ = next;
  if (next == nullptr) {
    tail_ = nullptr;
  } else {
    MakeHead(*next);
    next->quiet = claimed;
    // A claimant wakes the next head at once; else this thread's Leave does (WakeHead).
    next->unwoken.store(!claimed, std::memory_order_relaxed);
    next->is_head.store(true, std::memory_order_release);
    if (claimed) {
      Signal(next->signal);
    }
  }
  return next;
}

void CriticalSection::ClaimTurn() {
  for (int round = 0;; ++round) {
    std::uint32_t seen = word_.load(std::memory_order_seq_cst);
    if (Takeable(seen)) {
      // While this claim pends nobody else claims a turn.
      const std::uint32_t claims = claims_.load(std::memory_order_seq_cst);
      if (word_.compare_exchange_weak(seen, seen | Locked, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        claims_at_entry_ = claims;
        claim_pending_.store(false, std::memory_order_seq_cst);
        TookTurn();
        return;
      }
      continue;
    }
    if ((seen & HandOff) == 0) {
      // The owner now holds its last turn before this thread's.
      const ThreadId owner = owner_.load(std::memory_order_relaxed);
      if (word_.compare_exchange_weak(seen, seen | HandOff, std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
        yielded_by_.store(owner, std::memory_order_relaxed);
        claims_.fetch_add(1, std::memory_order_seq_cst);
        claim_pending_.store(false, std::memory_order_seq_cst);
        TakeClaimedTurn();
        return;
      }
      continue;
    }
    // Only a claim or a grant sets HandOff, and neither is made while this one pends.
    Backoff(std::min(round, PauseRounds));
  }
}

void CriticalSection::TakeClaimedTurn() {
  // Nobody else takes the word from here on: the owner's hold is its last before this
  // thread's. The signal is read before the word, so that a Leave between the two
  // changes it and the wait returns at once.
  for (int round = 0;; ++round) {
    const std::uint32_t signal = claim_signal_.load(std::memory_order_seq_cst);
    std::uint32_t seen = word_.load(std::memory_order_seq_cst);
    while ((seen & Locked) == 0) {
      // This thread's HandOff keeps any other claim out until the CAS clears it.
      const std::uint32_t claims = claims_.load(std::memory_order_seq_cst);
      if (word_.compare_exchange_weak(seen, (seen | Locked) & ~(HandOff | ClaimantSleeps),
                                      std::memory_order_acquire, std::memory_order_relaxed)) {
        claims_at_entry_ = claims;
        TookTurn();
        return;
      }
    }
    if (round < PauseRounds + ClaimYields) {
      Backoff(round);
    } else if ((seen & ClaimantSleeps) != 0 ||
               word_.compare_exchange_weak(seen, seen | ClaimantSleeps, std::memory_order_seq_cst,
                                           std::memory_order_relaxed)) {
      WaitWhileEquals(claim_signal_, signal, nullptr);
    }
  }
}

void CriticalSection::TookTurn() {
  turn_core_.store(::sched_getcpu(), std::memory_order_relaxed);
  waiting_.fetch_sub(1, std::memory_order_seq_cst);
}

void CriticalSection::ReleaseContended(std::uint32_t left) {
  // A HandOff alone needs nothing: the claimant looks at the word.
  if ((left & ClaimantSleeps) != 0) {
    word_.fetch_and(~ClaimantSleeps, std::memory_order_seq_cst);
    Signal(claim_signal_);
    WakeWaiter(claim_signal_);
  }
  if ((left & WakeHead) != 0) {
    word_.fetch_and(~WakeHead, std::memory_order_seq_cst);
    WakeQueueHead();
  }
}

void CriticalSection::GiveWayIfOverdue() {
  if (waiting_.load(std::memory_order_relaxed) == 0) {
    return;
  }
  // Cheap to look at without the queue lock: when the present head became the head.
  const Clock::time_point now = Clock::now();
  const auto waited =
      static_cast<std::int32_t>(Microseconds(now) - head_since_.load(std::memory_order_relaxed));
  if (waited < std::chrono::duration_cast<std::chrono::microseconds>(GiveWayAfter).count()) {
    return;
  }
  LockQueue();
  Waiter* const head = head_;
  if (head != nullptr && !head->granted.load(std::memory_order_relaxed) &&
      !claim_pending_.load(std::memory_order_seq_cst) && now - head->since >= GiveWayAfter) {
    // A claim already made comes first. This thread's Leave wakes the head, and this
    // thread queues behind it at its next contended Enter.
    std::uint32_t seen = word_.load(std::memory_order_relaxed);
    while ((seen & HandOff) == 0 &&
           !word_.compare_exchange_weak(seen, seen | HandOff | WakeHead, std::memory_order_seq_cst,
                                        std::memory_order_relaxed)) {
    }
    if ((seen & HandOff) == 0) {
      claims_.fetch_add(1, std::memory_order_seq_cst);
      yielded_by_.store(CurrentThread(), std::memory_order_relaxed);
      head->unwoken.store(true, std::memory_order_relaxed);
      head->granted.store(true, std::memory_order_release);
    }
  }
  UnlockQueue();
}

void CriticalSection::WakeQueueHead() {
  LockQueue();
  Waiter* const head = head_;
  const bool wake = head != nullptr && head->unwoken.exchange(false, std::memory_order_seq_cst);
  if (wake) {
    Signal(head->signal);
  }
  UnlockQueue();
  // The head may be in and gone by now; a wake-up on its old word then finds nobody, or
  // a later waiter there that looks again.
  if (wake) {
    WakeWaiter(head->signal);
  }
}

void CriticalSection::LockQueue() {
  int round = 0;
  while (queue_lock_.exchange(1, std::memory_order_acquire) != 0) {
    // The holder runs a few instructions; one that lost its core gets ours.
    do {
      Backoff(std::min(round++, PauseRounds));
    } while (queue_lock_.load(std::memory_order_relaxed) != 0);
  }
}

void CriticalSection::UnlockQueue() {
  queue_lock_.store(0, std::memory_order_release);
}

#endif

}  // namespace ulk::platform
