#include "platform/critical_section.h"
#include "platform/interlocked.h"
#include "platform/process_heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ulk::platform::AtomicWord;

// The word goes 5, 6, 5, 4; the first exchange then returns 4 and leaves 1, and the second returns
// 1 and leaves 0.
TEST(Interlocked, ReturnsNewValuesAndReplacedValue) {
  volatile AtomicWord word = 5;
  EXPECT_EQ(ulk::platform::AtomicIncrement(&word), 6);
  EXPECT_EQ(ulk::platform::AtomicDecrement(&word), 5);
  EXPECT_EQ(ulk::platform::AtomicDecrement(&word), 4);
  EXPECT_EQ(ulk::platform::AtomicExchange(&word, 1), 4);
  EXPECT_EQ(ulk::platform::AtomicExchange(&word, 0), 1);
  EXPECT_EQ(ulk::platform::AtomicLoadRelaxed(&word), 0);
}

TEST(Interlocked, CountsExactlyUnderContention) {
  volatile AtomicWord word = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&word] {
      for (int i = 0; i < kRounds; ++i) {
        // Each round adds one on balance, so 8 threads of 20000 rounds must end at 160000; a
        // single lost update would change the sum.
        ulk::platform::AtomicIncrement(&word);
        ulk::platform::AtomicIncrement(&word);
        ulk::platform::AtomicDecrement(&word);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(ulk::platform::AtomicLoadRelaxed(&word), kThreads * kRounds);
}

// The static analysis has no notion of entering a lock recursively.
void EnterTwiceLeaveTwice(ulk::platform::CriticalSection& section) ULK_NO_THREAD_SAFETY_ANALYSIS {
  section.Enter();
  section.Enter();
  section.Leave();
  section.Leave();
}

TEST(CriticalSection, OwnerMayEnterAgain) {
  // Shared with the other thread, which outlives the test if it never gets in.
  const auto section = std::make_shared<ulk::platform::CriticalSection>();
  const auto entered = std::make_shared<std::promise<void>>();
  EnterTwiceLeaveTwice(*section);
  // Free again: another thread gets in. A section left held fails the test here instead
  // of hanging it until the runner's timeout.
  std::future<void> done = entered->get_future();
  std::thread other([section, entered] {
    ulk::platform::CriticalSectionGuard guard(*section);
    entered->set_value();
  });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    other.detach();
    FAIL() << "the section is still held after the owner left it twice";
  }
  other.join();
}

TEST(CriticalSection, ExcludesOtherThreads) {
  ulk::platform::CriticalSection section;
  int inside = 0;
  int overlaps = 0;
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        ulk::platform::CriticalSectionGuard guard(section);
        if (++inside != 1) {
          ++overlaps;
        }
        ++total;
        --inside;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(total, 40000);
}

// A thread that finds the section held long enough to stop spinning sleeps, and the
// owner's last Leave wakes it; entering again meanwhile keeps it out.
void HoldTwiceWhileAnotherWaits(ulk::platform::CriticalSection& section)
    ULK_NO_THREAD_SAFETY_ANALYSIS {
  std::atomic<bool> entered{false};
  section.Enter();
  section.Enter();
  std::thread waiter([&] {
    ulk::platform::CriticalSectionGuard guard(section);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  section.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  section.Leave();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

TEST(CriticalSection, WaiterSleepsUntilTheOwnerLeavesForGood) {
  ulk::platform::CriticalSection section;
  HoldTwiceWhileAnotherWaits(section);
}

TEST(ProcessHeap, GivesWritableDistinctBlocks) {
  void* a = ulk::platform::ProcessHeapAlloc(64);
  // A request for zero bytes must still give a block of its own, neither null nor the address of
  // another live block.
  void* b = ulk::platform::ProcessHeapAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  std::memset(a, 0xAB, 64);
  ulk::platform::ProcessHeapFree(a);
  ulk::platform::ProcessHeapFree(b);
  // Freeing null must simply return.
  ulk::platform::ProcessHeapFree(nullptr);
}

}  // namespace
