#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ulk::platform::CriticalSection;
using ulk::platform::CriticalSectionGuard;

// The static analysis has no notion of entering a lock recursively.
void EnterTwiceLeaveTwice(CriticalSection& section) ULK_NO_THREAD_SAFETY_ANALYSIS {
  section.Enter();
  section.Enter();
  section.Leave();
  section.Leave();
}

TEST(CriticalSection, OwnerMayEnterAgain) {
  // Shared with the other thread, which outlives the test if it never gets in.
  const auto section = std::make_shared<CriticalSection>();
  const auto entered = std::make_shared<std::promise<void>>();
  EnterTwiceLeaveTwice(*section);
  // Free again: another thread gets in. A section left held fails the test here instead
  // of hanging it until the runner's timeout.
  std::future<void> done = entered->get_future();
  std::thread other([section, entered] {
    CriticalSectionGuard guard(*section);
    entered->set_value();
  });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    other.detach();
    FAIL() << "the section is still held after the owner left it twice";
  }
  other.join();
}

struct Entries {
  int total = 0;
  int overlapping = 0;  ///< entries that found another thread inside
};

/// `threads` threads enter `section` `each` times; every hold runs `hold(thread, entry)`.
template <class Hold>
Entries EnterFromThreads(CriticalSection& section, int threads, int each, Hold hold) {
  Entries entries;
  int inside = 0;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        CriticalSectionGuard guard(section);
        if (++inside != 1) {
          ++entries.overlapping;
        }
        ++entries.total;
        hold(t, i);
        --inside;
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  return entries;
}

TEST(CriticalSection, ExcludesOtherThreads) {
  CriticalSection section;
  const Entries entries = EnterFromThreads(section, 4, 10000, [](int, int) {});
  EXPECT_EQ(entries.overlapping, 0);
  EXPECT_EQ(entries.total, 40000);
}

// A thread that finds the section held long enough to stop spinning sleeps, and the
// owner's last Leave wakes it; entering again meanwhile keeps it out.
void HoldTwiceWhileAnotherWaits(CriticalSection& section) ULK_NO_THREAD_SAFETY_ANALYSIS {
  std::atomic<bool> entered{false};
  section.Enter();
  section.Enter();
  std::thread waiter([&] {
    CriticalSectionGuard guard(section);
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
  CriticalSection section;
  HoldTwiceWhileAnotherWaits(section);
}

// Threads that enter again and again, each at once after leaving, keep the lock while the
// waiters sleep in the queue; its heads claim their turns or are handed them. Every one
// still gets in while the others go on, and none is lost between sleeping, waking by
// itself and being woken (a lost one waits here until the deadline). Also under the
// memory checker, which runs one thread at a time: the owner hands turns over itself.
TEST(CriticalSection, EveryWaiterGetsInWhileOthersEnterAgainAndAgain) {
  constexpr unsigned hammering_threads = 4;
  constexpr unsigned latecomer_threads = 4;
  CriticalSection section;
  std::atomic<unsigned> latecomers_in{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> hammering;
  for (unsigned t = 0; t < hammering_threads; ++t) {
    hammering.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        CriticalSectionGuard guard(section);
        for (volatile int step = 0; step < 50; step = step + 1) {
        }
      }
    });
  }
  std::vector<std::thread> latecomers;
  for (unsigned t = 0; t < latecomer_threads; ++t) {
    latecomers.emplace_back([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      CriticalSectionGuard guard(section);
      ++latecomers_in;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (latecomers_in.load() != latecomer_threads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(latecomers_in.load(), latecomer_threads)
      << "kept out while others entered again and again";
  stop = true;
  for (std::thread& thread : latecomers) {
    thread.join();
  }
  for (std::thread& thread : hammering) {
    thread.join();
  }
}

#if !defined(_WIN32)
/// Waits until `section` counts `count` waiting threads: false after a minute.
bool WaitForWaiters(const CriticalSection& section, std::uint32_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (section.WaitingThreads() != count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

/// Waits until `section` counts `count` claimed turns: false after a minute.
bool WaitForClaims(const CriticalSection& section, std::uint32_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (section.ClaimedTurns() != count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

struct TurnsSeen {
  std::vector<unsigned> order;         ///< the waiters in the order they entered
  std::vector<std::uint32_t> claimed;  ///< turns claimed by the time each entered
  bool all_in = false;
};

/// Shared with the threads, which outlive the test if one is kept out for good.
struct Queueing {
  CriticalSection section;
  TurnsSeen seen;  ///< guarded by section
  std::atomic<unsigned> in{0};
  std::atomic<bool> stop{false};
};

// Queues `waiters` threads one after another behind a hold, then lets the holder and
// `others` threads enter again and again, each at once after leaving, until every waiter
// got in once.
TurnsSeen QueueBehindOthersThatEnterAgainAndAgain(unsigned waiters,
                                                  unsigned others) ULK_NO_THREAD_SAFETY_ANALYSIS {
  const auto queueing = std::make_shared<Queueing>();
  CriticalSection& section = queueing->section;
  std::vector<std::thread> threads;
  section.Enter();
  for (unsigned w = 0; w < waiters; ++w) {
    threads.emplace_back([queueing, w] {
      {
        CriticalSectionGuard guard(queueing->section);
        queueing->seen.order.push_back(w);
        queueing->seen.claimed.push_back(queueing->section.ClaimedTurnsAtEntry());
        ++queueing->in;
      }
      // In once more, as a newcomer: it may come before the queue, but behind it once
      // it has queued.
      CriticalSectionGuard again(queueing->section);
    });
    // Queued before the next one starts: the queue's order is known.
    if (!WaitForWaiters(section, w + 1)) {
      ADD_FAILURE() << "waiter " << w << " never queued";
      queueing->stop = true;
      break;
    }
  }
  for (unsigned t = 0; t < others; ++t) {
    threads.emplace_back([queueing] {
      while (!queueing->stop.load(std::memory_order_relaxed)) {
        CriticalSectionGuard guard(queueing->section);
      }
    });
  }
  section.Leave();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!queueing->stop.load() && queueing->in.load() != waiters &&
         std::chrono::steady_clock::now() < deadline) {
    CriticalSectionGuard guard(section);
  }
  const bool all_in = queueing->in.load() == waiters;
  queueing->stop = true;
  if (!all_in) {
    for (std::thread& thread : threads) {
      thread.detach();  // kept out for good: leave them rather than hang the test
    }
    return {};
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  TurnsSeen seen = queueing->seen;
  seen.all_in = true;
  return seen;
}

#endif

// The lock serves its queue in order: a waiter with k waiters ahead of it enters at the
// latest with the (k+1)-th turn that a waiter claimed or was handed, however often the
// others enter again meanwhile. Not a matter of time: the queue's order and the count of
// claimed turns are exact.
TEST(CriticalSection, QueuedWaitersEnterInOrderWithinTheirTurns) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the lock is the system's critical section, which promises no "
                  "order and does not count its waiters";
#else
  constexpr unsigned waiters = 6;
  const TurnsSeen seen = QueueBehindOthersThatEnterAgainAndAgain(waiters, 2);
  ASSERT_TRUE(seen.all_in) << "a queued waiter was kept out for a minute";
  ASSERT_EQ(seen.order.size(), waiters);
  for (unsigned k = 0; k < waiters; ++k) {
    SCOPED_TRACE("waiter " + std::to_string(k));
    EXPECT_EQ(seen.order[k], k) << "entered out of the queue's order";
    EXPECT_LE(seen.claimed[k], k + 1) << "passed over by turns of waiters behind it";
  }
#endif
}

#if !defined(_WIN32)
struct EntrySeen {
  std::uint32_t at_entry = 0;     ///< ClaimedTurnsAtEntry() in the hold
  std::uint32_t during_hold = 0;  ///< ClaimedTurns() later in the hold
};

struct TwoTurns {
  EntrySeen first;
  EntrySeen second;
  bool claimed = false;  ///< both waiters queued and claimed their turns
};

// Queues two waiters behind a hold; the first claims its turn, and holds until the
// second has claimed the one after.
TwoTurns ClaimTheNextTurnDuringAHold() ULK_NO_THREAD_SAFETY_ANALYSIS {
  CriticalSection section;
  TwoTurns seen;
  std::atomic<bool> next_claimed{false};
  section.Enter();
  std::thread first([&] {
    CriticalSectionGuard guard(section);
    next_claimed = WaitForClaims(section, 2);
    seen.first = {section.ClaimedTurnsAtEntry(), section.ClaimedTurns()};
  });
  const bool first_queued = WaitForWaiters(section, 1);
  std::thread second([&] {
    CriticalSectionGuard guard(section);
    seen.second = {section.ClaimedTurnsAtEntry(), section.ClaimedTurns()};
  });
  const bool second_queued = WaitForWaiters(section, 2);
  // The first claims its turn while this thread holds, and so wakes the second.
  const bool first_claimed = WaitForClaims(section, 1);
  section.Leave();
  first.join();
  second.join();
  seen.claimed = first_queued && second_queued && first_claimed && next_claimed.load();
  return seen;
}
#endif

// The next head claims the following turn while the present holder holds, so the count
// of claims read during a hold may be one past the holder's own turn; the count at entry
// stays the holder's.
TEST(CriticalSection, TellsTheHolderTheTurnsClaimedWhenItEntered) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the lock is the system's critical section, which counts no turns";
#else
  const TwoTurns seen = ClaimTheNextTurnDuringAHold();
  ASSERT_TRUE(seen.claimed) << "a waiter never queued or never claimed its turn";
  EXPECT_EQ(seen.first.during_hold, 2u);
  EXPECT_EQ(seen.first.at_entry, 1u);
  EXPECT_EQ(seen.second.at_entry, 2u);
  EXPECT_EQ(seen.second.during_hold, 2u);
#endif
}

// Holds long enough that sleepers wake by themselves and claim their turn, while
// other claimants already hold it: every waiter still gets in, one at a time.
TEST(CriticalSection, WaitersBehindLongHoldsAllGetIn) {
  CriticalSection section;
  const Entries entries = EnterFromThreads(section, 6, 8, [](int t, int i) {
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * ((t + i) % 3)));
  });
  EXPECT_EQ(entries.overlapping, 0);
  EXPECT_EQ(entries.total, 48);
}

bool HeldOnAnotherThread(const CriticalSection& section) {
  bool held = true;
  std::thread other([&] { held = section.HeldByCurrentThread(); });
  other.join();
  return held;
}

void ExpectHeldThroughTheDepth(CriticalSection& section) ULK_NO_THREAD_SAFETY_ANALYSIS {
  EXPECT_FALSE(section.HeldByCurrentThread());
  section.Enter();
  section.Enter();
  EXPECT_TRUE(section.HeldByCurrentThread());
  EXPECT_FALSE(HeldOnAnotherThread(section));
  section.Leave();
  EXPECT_TRUE(section.HeldByCurrentThread()) << "held until left as often as entered";
  section.Leave();
  EXPECT_FALSE(section.HeldByCurrentThread());
  EXPECT_FALSE(HeldOnAnotherThread(section));
}

TEST(CriticalSection, KnowsWhetherTheCallerHoldsIt) {
  CriticalSection section;
  ExpectHeldThroughTheDepth(section);
}

// Misuses that debug builds stop at once, each in a process of its own.
void LeaveUnentered() ULK_NO_THREAD_SAFETY_ANALYSIS {
  CriticalSection section;
  section.Leave();
}

void LeaveOnceTooOften() ULK_NO_THREAD_SAFETY_ANALYSIS {
  CriticalSection section;
  section.Enter();
  section.Leave();
  section.Leave();
}

void LeaveOnThisThread(CriticalSection& section) ULK_NO_THREAD_SAFETY_ANALYSIS {
  section.Leave();
}

void LeaveFromAnotherThread() ULK_NO_THREAD_SAFETY_ANALYSIS {
  CriticalSection section;
  section.Enter();
  std::thread other([&] { LeaveOnThisThread(section); });
  other.join();
  section.Leave();
}

void DestroyWhileHeld() ULK_NO_THREAD_SAFETY_ANALYSIS {
  auto section = std::make_unique<CriticalSection>();
  section->Enter();
  section.reset();
}

TEST(CriticalSectionDeathTest, DebugBuildsStopMisuse) {
  if (!CriticalSection::ChecksCallers) {
    GTEST_SKIP() << "the lock checks its callers in debug builds only, and this lane builds "
                    "with NDEBUG";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*misuse)();
    const char* reason;
  };
  const Case cases[] = {
      {"leave unentered", LeaveUnentered, "left by a thread that does not hold it"},
      {"leave once too often", LeaveOnceTooOften, "left by a thread that does not hold it"},
      {"leave from another thread", LeaveFromAnotherThread,
       "left by a thread that does not hold it"},
      {"destroy while held", DestroyWhileHeld, "destroyed while held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), c.reason);
  }
}

}  // namespace
