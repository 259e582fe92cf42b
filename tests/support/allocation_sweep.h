// A driver that fails every allocation of a scenario in turn, from the host allocator or
// the process heap, and checks that each run gives every block and reference back.
#pragma once

#include "platform/seams/failure_switch.h"
#include "sim/host/counting_allocator.h"
#include "tests/support/rtl_support.h"
#include "ulk/rtl/ref_ptr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

namespace rtl_test {

/// The process-heap seam's counts from the moment of construction.
class HeapScope {
 public:
  HeapScope()
      : live_(Seams().heap.Live()),
        allocations_(Seams().heap.allocations.load()),
        releases_(Seams().heap.releases.load()) {}
  ~HeapScope() { Seams().heap_failure.Disarm(); }
  HeapScope(const HeapScope&) = delete;
  HeapScope& operator=(const HeapScope&) = delete;

  std::int32_t Live() const { return Seams().heap.Live() - live_; }
  std::int32_t Allocations() const { return Seams().heap.allocations.load() - allocations_; }
  std::int32_t Releases() const { return Seams().heap.releases.load() - releases_; }

 private:
  std::int32_t live_;
  std::int32_t allocations_;
  std::int32_t releases_;
};

/// Where a scenario's failing allocations come from.
enum class BlockSource { HostAllocator, ProcessHeap };

inline const char* Name(BlockSource source) {
  return source == BlockSource::HostAllocator ? "host allocator" : "process heap";
}

/// The switch that fails the allocations of `source`: those of `allocator`, or the
/// process heap's.
inline ulk::platform::FailureSwitch& SwitchOf(BlockSource source,
                                              sim::CountingAllocator& allocator) {
  return source == BlockSource::HostAllocator ? allocator.failure() : Seams().heap_failure;
}

/// One run of a failure scenario: the memory source its objects use, and the failure
/// armed when the scenario calls `Arm()` just before the operations under test.
class FailureRun {
 public:
  FailureRun(BlockSource source, std::int32_t fail_at, bool persistent)
      : source_(source),
        fail_at_(fail_at),
        persistent_(persistent),
        failure_(SwitchOf(source, allocator_)) {
    if (source_ == BlockSource::HostAllocator) {
      holder_ = Holder(allocator_);
    }
  }
  ~FailureRun() { failure_.Disarm(); }
  FailureRun(const FailureRun&) = delete;
  FailureRun& operator=(const FailureRun&) = delete;

  /// The allocator for the objects under test: the counting allocator, or none for the
  /// process heap.
  const ulk::RefPtr<ulk::IAllocator>& holder() const { return holder_; }
  sim::CountingAllocator& allocator() { return allocator_; }
  BlockSource source() const { return source_; }
  /// The switch of the source: it counts the allocations after `Arm` and fails the planned
  /// one.
  const ulk::platform::FailureSwitch& failure() const { return failure_; }

  /// From here allocations are counted, and the planned one fails.
  void Arm() {
    armed_ = true;
    failure_.Arm(fail_at_, persistent_);
  }
  bool armed() const { return armed_; }
  /// Whether an allocation after `Arm` fails in this run.
  bool fails() const { return fail_at_ > 0; }
  /// The scenario turned the failure into a result itself and checked it.
  void MarkHandled() { handled_ = true; }
  bool handled() const { return handled_; }

  /// Ends the run: disarms, drops the holder, and checks that every block went back
  /// once and every reference was released.
  void Finish(const HeapScope& heap) {
    failure_.Disarm();
    holder_.Reset();
    EXPECT_EQ(allocator_.Leaks(), "");
    EXPECT_EQ(allocator_.bad_frees(), 0);
    EXPECT_EQ(allocator_.references(), 0);
    EXPECT_EQ(allocator_.frees(), allocator_.allocate_calls() - allocator_.failure().failures());
    EXPECT_EQ(heap.Live(), 0) << "process-heap blocks leaked or freed twice";
  }

 private:
  BlockSource source_;
  std::int32_t fail_at_;
  bool persistent_;
  sim::CountingAllocator allocator_;
  ulk::RefPtr<ulk::IAllocator> holder_;
  bool armed_ = false;
  bool handled_ = false;
  ulk::platform::FailureSwitch& failure_;
};

/// Fails every allocation of `scenario` in turn. The scenario builds its objects with
/// `run.holder()`, calls `run.Arm()` before the operations under test, and checks the
/// outcome: on a failure it either lets `std::bad_alloc` escape (after checking what the
/// object looks like) or turns it into a result and calls `run.MarkHandled()`.
///
/// One run counts the allocations after `Arm`; then each one fails alone in its own run,
/// and a last run fails the first one and every later one. Every run must return every
/// block and reference, and a failed one must stop at the failing allocation.
template <class Scenario>
void FailEachAllocation(BlockSource source, Scenario scenario) {
  SCOPED_TRACE(Name(source));
  std::int32_t count = 0;
  {
    HeapScope heap;
    FailureRun run(source, 0, false);
    scenario(run);
    EXPECT_TRUE(run.armed()) << "the scenario never armed its failure";
    count = run.failure().calls();
    run.Finish(heap);
  }
  EXPECT_GT(count, 0) << "the scenario allocates nothing from the " << Name(source);

  struct Plan {
    std::int32_t fail_at;
    bool persistent;
  };
  std::vector<Plan> plans;
  for (std::int32_t nth = 1; nth <= count; ++nth) {
    plans.push_back({nth, false});
  }
  plans.push_back({1, true});

  for (const Plan& plan : plans) {
    SCOPED_TRACE(testing::Message() << "allocation " << plan.fail_at << " of " << count
                                    << (plan.persistent ? " and every later one" : "") << " fails");
    HeapScope heap;
    FailureRun run(source, plan.fail_at, plan.persistent);
    bool threw = false;
    try {
      scenario(run);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    EXPECT_TRUE(threw || run.handled()) << "the failure was neither thrown nor reported";
    EXPECT_EQ(run.failure().failures(), 1) << "no allocation may follow the failed one";
    EXPECT_EQ(run.failure().calls(), plan.fail_at);
    run.Finish(heap);
  }
}

}  // namespace rtl_test
