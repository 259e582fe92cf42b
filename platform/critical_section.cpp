#include "platform/critical_section.h"

#if !defined(_WIN32)
#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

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
// While the owner runs on another core a hold ends within a microsecond or so: a waiter
// looks at the word PauseRounds times, 1, 2, 4 ... 32 pauses apart (a couple of
// microseconds). A newcomer then sleeps, unless it is the one waiter that stays awake for
// the word. The awake waiter goes on
// looking up to MostYields times with its core given away between looks, so that an
// owner waiting for a core runs, and only then sleeps too.
constexpr int PauseRounds = 6;
constexpr int MostYields = 20;

// After the word changes hands while owners enter again and again, the new owner keeps
// it for about this many ticks (some 50 microseconds) before the awake waiter competes
// again: a hand-over moves the word and the guarded data between caches, and a turn this
// long keeps that cost to a few percent. The waiter gives its core away meanwhile and
// looks at the word every TurnLookTicks (some 4 microseconds).
constexpr std::uint32_t ContendedTurnTicks = 1u << 17;
constexpr std::uint32_t TurnLookTicks = 1u << 13;
// Owners count as entering again and again once they have gone in past an awake waiter
// this many times since an awake waiter last found the word free at its first look.
constexpr std::uint32_t HammeredAfter = 4;

// A sleeper kept out this long wakes by itself and claims the next turn: the bound on how
// long others that enter again and again keep a thread out. Each claim leaves the word
// unused until the claimant runs, which with more threads than cores can take a while,
// so claims are kept this rare.
constexpr std::chrono::microseconds FairAfter{5000};
// A claim that finds the turn taken by another sleeper doubles the sleep before the next
// one, up to this.
constexpr std::chrono::milliseconds LongestPatience{64};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

/// A cheap clock for turns; only differences under a second matter.
std::uint32_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<std::uint32_t>(__rdtsc());
#else
  return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch() /
                                    std::chrono::nanoseconds(1));
#endif
}

/// The wait between a waiter's looks at the word: `round` starts at 0.
void Backoff(int round) {
  if (round < PauseRounds) {
    for (int pause = 0; pause < 1 << round; ++pause) {
      CpuRelax();
    }
  } else {
    ::sched_yield();
  }
}

/// Whether tick `now` is at or past `deadline`, both within half the clock's range.
bool Reached(std::uint32_t now, std::uint32_t deadline) {
  return static_cast<std::int32_t>(now - deadline) >= 0;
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
                     const timespec* timeout) {
  ::syscall(SYS_futex, KernelWord(word), FUTEX_WAIT_PRIVATE, value, timeout, nullptr, 0);
}

void WakeWaiter(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, KernelWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() {
  if (ChecksCallers && (word_.load(std::memory_order_relaxed) & Locked) != 0) {
    StopProcess("a critical section was destroyed while held");
  }
}

void CriticalSection::AcquireContended(std::uint32_t seen) {
  using Clock = std::chrono::steady_clock;
  bool awake = false;  // this thread is the awake waiter: it owns the Awake bit
  bool waited = false;
  bool slept = false;
  bool may_claim = false;  // once per wake-up, when kept out too long
  Clock::time_point first_sleep;
  Clock::duration patience = FairAfter;  // how long to sleep between claims
  for (;;) {
    if (Takeable(seen)) {
      if (word_.compare_exchange_weak(seen, awake ? (seen | Locked) & ~Awake : seen | Locked,
                                      std::memory_order_acquire, std::memory_order_relaxed)) {
        if (waited) {
          turn_began_.store(Ticks(), std::memory_order_relaxed);
        } else if ((seen & Awake) != 0) {
          // In again at once, past an awake waiter.
          const std::uint32_t barges = hammered_.load(std::memory_order_relaxed);
          if (barges < HammeredAfter) {
            hammered_.store(barges + 1, std::memory_order_relaxed);
          }
        }
        return;
      }
      continue;
    }
    if (may_claim && Clock::now() - first_sleep >= FairAfter) {
      may_claim = false;
      if (TakeTurn(seen, awake)) {
        return;
      }
      // Another sleeper has the turn: wait longer before the next claim.
      patience = std::min<Clock::duration>(2 * patience, LongestPatience);
      continue;
    }
    if (!awake && (seen & Awake) == 0) {
      if (!word_.compare_exchange_weak(seen, seen | Awake, std::memory_order_relaxed)) {
        continue;
      }
      seen |= Awake;
      awake = true;
    }
    waited = true;
    // While owners enter again and again only the awake waiter competes, after the
    // owner's turn; a second one looking would cut turns short.
    if ((awake || !Hammered()) && LookUntilFree(seen, awake)) {
      continue;
    }
    // Sleep; a Leave that finds no waiter awake wakes one, and a sleeper kept out too
    // long wakes by itself to claim the next turn.
    const std::uint32_t next = (awake ? seen & ~Awake : seen) + OneWaiter;
    if (!word_.compare_exchange_weak(seen, next, std::memory_order_relaxed)) {
      continue;
    }
    awake = false;
    const Clock::time_point now = Clock::now();
    if (!slept) {
      first_sleep = now;
      slept = true;
    }
    const Clock::duration kept_out = now - first_sleep;
    const Clock::duration timeout = kept_out < FairAfter ? FairAfter - kept_out : patience;
    may_claim = true;
    if (!WaitForWakeUp(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout))) {
      seen = word_.load(std::memory_order_relaxed);
      continue;
    }
    // Let the next Leave wake another sleeper if need be.
    seen = word_.fetch_and(~Waking, std::memory_order_relaxed) & ~Waking;
  }
}

bool CriticalSection::Hammered() const {
  return hammered_.load(std::memory_order_relaxed) >= HammeredAfter;
}

bool CriticalSection::LookUntilFree(std::uint32_t& seen, bool awake) {
  if (awake && Hammered()) {
    // Owners enter again and again: let the new owner have its turn. A look now and then
    // still finds an owner that has left for good: the word is free at two looks in a
    // row, where an owner entering again and again seldom has it.
    const std::uint32_t turn_ends =
        turn_began_.load(std::memory_order_relaxed) + ContendedTurnTicks;
    std::uint32_t next_look = Ticks() + TurnLookTicks;
    bool free_before = false;
    for (std::uint32_t now = Ticks(); !Reached(now, turn_ends); now = Ticks()) {
      ::sched_yield();
      if (Reached(now, next_look)) {
        next_look = now + TurnLookTicks;
        const bool free = Takeable(word_.load(std::memory_order_relaxed));
        if (free && free_before) {
          hammered_.store(0, std::memory_order_relaxed);
          break;
        }
        free_before = free;
      }
    }
  }
  const int rounds = awake ? PauseRounds + MostYields : PauseRounds;
  for (int round = 0; round < rounds; ++round) {
    seen = word_.load(std::memory_order_relaxed);
    if (Takeable(seen)) {
      if (round == 0 && awake) {
        hammered_.store(0, std::memory_order_relaxed);  // free at the first look
      }
      return true;
    }
    Backoff(round);
  }
  seen = word_.load(std::memory_order_relaxed);
  return Takeable(seen);
}

bool CriticalSection::TakeTurn(std::uint32_t& seen, bool& awake) {
  for (;;) {
    if ((seen & HandOff) != 0) {
      return false;
    }
    if (word_.compare_exchange_weak(seen, seen | HandOff, std::memory_order_relaxed)) {
      break;
    }
  }
  // From here on nobody else takes the word: the owner's hold is its last before this
  // thread's, and its Leave signals the turn. The signal is read before the word, so
  // that a Leave between the two changes it and the wait returns at once.
  seen |= HandOff;
  for (int round = 0;; ++round) {
    const std::uint32_t signal = turn_signal_.load(std::memory_order_seq_cst);
    seen = word_.load(std::memory_order_seq_cst);
    while ((seen & Locked) == 0) {
      const std::uint32_t next = (seen | Locked) & ~(HandOff | (awake ? Awake : 0));
      if (word_.compare_exchange_weak(seen, next, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        awake = false;
        turn_began_.store(Ticks(), std::memory_order_relaxed);
        return true;
      }
    }
    if (round < PauseRounds) {
      Backoff(round);
    } else {
      WaitWhileEquals(turn_signal_, signal, nullptr);
    }
  }
}

void CriticalSection::ReleaseContended(std::uint32_t left) {
  if ((left & HandOff) != 0) {
    // A sleeper kept out too long has the turn and may be waiting for this Leave; its own
    // Leave wakes the next sleeper.
    turn_signal_.fetch_add(1, std::memory_order_seq_cst);
    WakeWaiter(turn_signal_);
    return;
  }
  for (;;) {
    // Nobody sleeps, someone holds the word again, or a waiter is awake for it.
    if (left < OneWaiter || (left & (Locked | Awake | Waking)) != 0) {
      return;
    }
    if (word_.compare_exchange_weak(left, (left - OneWaiter) | Waking, std::memory_order_relaxed)) {
      PostWakeUp();
      return;
    }
  }
}

bool CriticalSection::WaitForWakeUp(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool counted = true;  // this thread is still in the sleepers' count
  for (;;) {
    std::uint32_t posted = wake_ups_.load(std::memory_order_relaxed);
    while (posted != 0) {
      if (wake_ups_.compare_exchange_weak(posted, posted - 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (counted && left.count() <= 0) {
      if (LeaveSleepers()) {
        return false;
      }
      counted = false;  // a wake-up is on its way to this thread: wait for it
    }
    if (!counted) {
      WaitWhileEquals(wake_ups_, 0, nullptr);
      continue;
    }
    timespec relative{};
    relative.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(left.count() % 1000000000);
    WaitWhileEquals(wake_ups_, 0, &relative);
  }
}

bool CriticalSection::LeaveSleepers() {
  // The count holds this thread unless a Leave took one sleeper out and posted a
  // wake-up for it; then this thread must take that wake-up instead.
  std::uint32_t seen = word_.load(std::memory_order_relaxed);
  while (seen >= OneWaiter) {
    if (word_.compare_exchange_weak(seen, seen - OneWaiter, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void CriticalSection::PostWakeUp() {
  wake_ups_.fetch_add(1, std::memory_order_release);
  WakeWaiter(wake_ups_);
}

#endif

}  // namespace ulk::platform
