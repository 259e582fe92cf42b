#include "platform/critical_section.h"

#if !defined(_WIN32)
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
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
// A waiter spins only while spinning can pay. While the owner runs on another core, a
// hold ends soon: the waiter looks at the word seven times, 1, 2, 4 ... 64 pauses apart
// (127 pauses, a few microseconds), less and less often so that a thread that enters
// again and again keeps the word and the data it guards in its own cache. An owner that
// waits for this very core (preempted, or more threads than cores) leaves only once it
// runs: the waiter then gives its core away between looks, up to MostYields times.
// After that the owner is asleep or holds long, and the waiter sleeps too.
constexpr int PauseRounds = 7;
constexpr int MostYields = 40;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the lock word itself");

std::uint32_t* KernelWord(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}

// Returns at once when the word no longer holds `value`, else on a wake-up or for no
// reason at all: the caller looks at the word again either way.
void WaitWhileEquals(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  ::syscall(SYS_futex, KernelWord(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void WakeWaiter(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, KernelWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() {
  if (ChecksCallers && word_.load(std::memory_order_relaxed) != Free) {
    StopProcess("a critical section was destroyed while held");
  }
}

void CriticalSection::AcquireContended() {
  // A thread that has slept takes the word as possibly waited on: other sleepers may be
  // left, and its Leave must wake one of them.
  std::uint32_t taken = Held;
  for (;;) {
    if (Spin(taken)) {
      return;
    }
    // The word now says that someone may be waiting, so that Leave wakes one.
    if (word_.exchange(HeldWithWaiters, std::memory_order_acquire) == Free) {
      return;
    }
    WaitWhileEquals(word_, HeldWithWaiters);
    taken = HeldWithWaiters;
  }
}

bool CriticalSection::Spin(std::uint32_t taken) {
  int pauses = 1;
  for (int round = 0; round < PauseRounds + MostYields; ++round) {
    std::uint32_t expected = Free;
    if (word_.load(std::memory_order_relaxed) == Free &&
        word_.compare_exchange_weak(expected, taken, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      return true;
    }
    if (round < PauseRounds) {
      for (int pause = 0; pause < pauses; ++pause) {
        CpuRelax();
      }
      pauses *= 2;
    } else {
      ::sched_yield();
    }
  }
  return false;
}

void CriticalSection::WakeOne() {
  WakeWaiter(word_);
}

#endif

}  // namespace ulk::platform
