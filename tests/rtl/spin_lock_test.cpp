#include "ulk/rtl/spin_lock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ulk::platform::AtomicWord;

// Records every attempt ('x') and sleep ('s' with its duration) and reports the lock
// held for the first `held_attempts` attempts.
struct RecordingSpinServices {
  std::string* trace;
  int held_attempts;
  int attempts = 0;

  AtomicWord Exchange(volatile AtomicWord* word, AtomicWord value) {
    if (value == 0) {
      trace->append("r");
      *word = 0;
      return 1;
    }
    trace->append("x");
    ++attempts;
    return attempts <= held_attempts ? 1 : 0;
  }
  void Sleep(std::uint32_t milliseconds) { trace->append("s" + std::to_string(milliseconds)); }
};

std::string Attempts(int count) {
  return std::string(static_cast<std::size_t>(count), 'x');
}

TEST(SpinLock, FreeLockTakesOneAttempt) {
  std::string trace;
  RecordingSpinServices services{&trace, 0};
  volatile AtomicWord word = 0;
  ulk::detail::AcquireSpinLock(&word, services);
  EXPECT_EQ(trace, "x");
}

TEST(SpinLock, SpinsFourThousandAttemptsThenSleepsBeforeEachFurtherOne) {
  struct Case {
    int held_attempts;
    std::string expected;
  };
  const Case cases[] = {
      {1, Attempts(2)},
      {3999, Attempts(4000)},
      {4000, Attempts(4000) + "s1x"},
      {4003, Attempts(4000) + "s1xs1xs1xs1x"},
  };
  for (const Case& c : cases) {
    std::string trace;
    RecordingSpinServices services{&trace, c.held_attempts};
    volatile AtomicWord word = 1;
    ulk::detail::AcquireSpinLock(&word, services);
    EXPECT_EQ(trace, c.expected) << "lock held for " << c.held_attempts << " attempts";
  }
}

TEST(SpinLock, GuardReleasesByExchangingZero) {
  std::string trace;
  volatile AtomicWord word = 0;
  {
    ulk::detail::SpinLockGuard<RecordingSpinServices> guard(&word, {&trace, 0});
    EXPECT_EQ(trace, "x");
  }
  EXPECT_EQ(trace, "xr");
  EXPECT_EQ(word, 0);
}

TEST(SpinLock, PlatformServicesTakeAndFreeTheWord) {
  volatile AtomicWord word = 0;
  {
    ulk::detail::SpinLockGuard<> guard(&word);
    EXPECT_EQ(word, 1);
  }
  EXPECT_EQ(word, 0);
}

}  // namespace
