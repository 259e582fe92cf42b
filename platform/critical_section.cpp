#include "platform/critical_section.h"

#if !defined(_WIN32)
#include <linux/futex.h>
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
// A waiter looks at the word less and less often (at last every 256 pauses), so that a
// thread that enters again and again keeps the word and the data it guards in its own
// cache instead of handing them over each time; after some 4,000 pauses (tens to a few
// hundred microseconds) it sleeps.
constexpr int SpinRounds = 24;
constexpr int MostPausesPerRound = 256;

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
    int pauses = 1;
    for (int round = 0; round < SpinRounds; ++round) {
      std::uint32_t expected = Free;
      if (word_.load(std::memory_order_relaxed) == Free &&
          word_.compare_exchange_weak(expected, taken, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return;
      }
      for (int pause = 0; pause < pauses; ++pause) {
        CpuRelax();
      }
      pauses = pauses < MostPausesPerRound ? pauses * 2 : pauses;
    }
    // The word now says that someone may be waiting, so that Leave wakes one.
    if (word_.exchange(HeldWithWaiters, std::memory_order_acquire) == Free) {
      return;
    }
    WaitWhileEquals(word_, HeldWithWaiters);
    taken = HeldWithWaiters;
  }
}

void CriticalSection::WakeOne() {
  WakeWaiter(word_);
}

#endif

}  // namespace ulk::platform
