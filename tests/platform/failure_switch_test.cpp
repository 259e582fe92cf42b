// The failure switch that every test-only failure uses: which calls fail, what it counts,
// and that threads counting at once lose no call.
#include "platform/seams/failure_switch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using ulk::platform::FailureSwitch;

TEST(FailureSwitch, FailsTheNthCallOnceOrFromThenOn) {
  struct Case {
    std::int32_t nth;
    bool and_later;
    std::vector<bool> fails;
  };
  // The expected vector also sets how many calls a row makes. With nth 0 no call fails, whether or
  // not later ones are included; {3, true} lets calls 1 and 2 pass and fails 3 and 4, so four
  // calls give two failures.
  const Case cases[] = {
      {0, false, {false, false, false, false}}, {0, true, {false, false, false, false}},
      {1, false, {true, false, false, false}},  {3, false, {false, false, true, false}},
      {1, true, {true, true, true, true}},      {3, true, {false, false, true, true}},
  };
  // One switch serves all rows, so Arm has to restart both counts: without that, the second row
  // would report more than its own four calls.
  FailureSwitch failure;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nth " << c.nth << (c.and_later ? " and later" : ""));
    failure.NextFails();  // a call before arming is not counted
    failure.Arm(c.nth, c.and_later);
    std::vector<bool> fails;
    std::int32_t expected_failures = 0;
    for (std::size_t i = 0; i < c.fails.size(); ++i) {
      fails.push_back(failure.NextFails());
      expected_failures += c.fails[i] ? 1 : 0;
    }
    EXPECT_EQ(fails, c.fails);
    EXPECT_EQ(failure.calls(), static_cast<std::int32_t>(c.fails.size()));
    EXPECT_EQ(failure.failures(), expected_failures);
  }
}

TEST(FailureSwitch, DisarmStopsFailingAndKeepsTheCounts) {
  FailureSwitch failure;
  failure.Arm(1, true);
  EXPECT_TRUE(failure.NextFails());
  failure.Disarm();
  // A disarmed switch still counts the call, hence two calls but one failure.
  EXPECT_FALSE(failure.NextFails());
  EXPECT_EQ(failure.calls(), 2);
  EXPECT_EQ(failure.failures(), 1);
}

TEST(FailureSwitch, CountsEveryCallOfConcurrentThreads) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 5000;
  for (const bool and_later : {false, true}) {
    FailureSwitch failure;
    failure.Arm(kCalls, and_later);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failure] {
        for (int i = 0; i < kCalls; ++i) {
          failure.NextFails();
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    EXPECT_EQ(failure.calls(), kThreads * kCalls);
    // The threads share one numbering of 20000 calls, and the 5000th is the first to fail. Alone
    // it gives 1 failure; with later ones, calls 5000 to 20000 give 15001, which is 3 * 5000 + 1.
    EXPECT_EQ(failure.failures(), and_later ? (kThreads - 1) * kCalls + 1 : 1);
  }
}

}  // namespace
