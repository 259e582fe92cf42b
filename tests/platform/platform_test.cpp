/*
 * Checks the atomic word operations and the process heap directly, without a fixture or state
 * shared between tests. The word is first stepped on one thread, where each result can be
 * predicted, then changed by eight threads at once, where only the final sum can.
 */
#include "platform/interlocked.h"
#include "platform/process_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using ulk::platform::AtomicWord;

TEST(Interlocked, ReturnsNewValuesAndReplacedValue) {
  volatile AtomicWord word = 5;
  EXPECT_EQ(ulk::platform::AtomicIncrement(&word), 6);
  EXPECT_EQ(ulk::platform::AtomicDecrement(&word), 5);
  EXPECT_EQ(ulk::platform::AtomicDecrement(&word), 4);
  EXPECT_EQ(ulk::platform::AtomicExchange(&word, 1), 4);
  EXPECT_EQ(ulk::platform::AtomicExchange(&word, 0), 1);
  EXPECT_EQ(ulk::platform::AtomicLoadRelaxed(&word), 0);
}

// Each round adds two and takes one away, a net gain of one, so 8 threads of 20000 rounds must end
// at 160000. The joins order all updates before the final load, so a relaxed read is enough.
TEST(Interlocked, CountsExactlyUnderContention) {
  volatile AtomicWord word = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&word] {
      for (int i = 0; i < kRounds; ++i) {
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

TEST(ProcessHeap, GivesWritableDistinctBlocks) {
  void* a = ulk::platform::ProcessHeapAlloc(64);
  // A request for zero bytes must still yield a block of its own, not null.
  void* b = ulk::platform::ProcessHeapAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  std::memset(a, 0xAB, 64);
  ulk::platform::ProcessHeapFree(a);
  ulk::platform::ProcessHeapFree(b);
  ulk::platform::ProcessHeapFree(nullptr);
}

}  // namespace
