// A call run aside within a limit: one that returns leaves no thread behind, one that
// hangs is reported and left running.
#include "sim/isolation/aside_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> threads_ended{0};

/// Destroyed as its thread exits, a little after the call has returned: a thread that
/// is still exiting when CallAside returns has not counted itself yet.
struct ExitMark {
  ~ExitMark() {
    for (int i = 0; i < 200; ++i) {
      std::this_thread::yield();
    }
    threads_ended.fetch_add(1);
  }
};

TEST(AsideCall, CallsThatReturnHaveEndedTheirThreadsByTheTimeItReturns) {
  threads_ended = 0;
  // Back to back, as a check calls it: each thread starts and ends while the last is gone.
  for (int i = 1; i <= 3; ++i) {
    bool ran = false;
    const sim::AsideCallEnd end = sim::CallAside(std::chrono::seconds(10), [&ran] {
      thread_local ExitMark mark;
      static_cast<void>(mark);
      ran = true;
    });
    ASSERT_EQ(end, sim::AsideCallEnd::Returned) << "call " << i;
    EXPECT_TRUE(ran) << "call " << i;
    EXPECT_EQ(threads_ended.load(), i) << "call " << i << "'s thread was still running";
  }
}

TEST(AsideCall, CallThatHangsIsReportedAndLeftRunning) {
  // Shared with the call, which goes on after the test has looked.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool passed = false;
  };
  auto gate = std::make_shared<Gate>();
  const sim::AsideCallEnd end = sim::CallAside(std::chrono::milliseconds(20), [gate] {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->changed.wait(lock, [&gate] { return gate->open; });
    gate->passed = true;
    gate->changed.notify_all();
  });
  EXPECT_EQ(end, sim::AsideCallEnd::Running);
  // Let it end, so that nothing of the test runs on past it.
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->open = true;
  gate->changed.notify_all();
  EXPECT_TRUE(
      gate->changed.wait_for(lock, std::chrono::seconds(10), [&gate] { return gate->passed; }));
}

}  // namespace
