// Helpers shared by the run-time tests: text builders, recording fixtures (a counting
// IObject, an allocator that records every request), the process-heap counters, and a
// driver that fails every allocation of a scenario in turn.
#pragma once

#include "contracts/host_services.h"
#include "contracts/result_codes.h"
#include "platform/seams/seam_control.h"
#include "sim/host/counting_allocator.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/ref_ptr.h"
#include "ulk/rtl/vector.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace rtl_test {

using Text = std::basic_string<ulk::wchar16>;
using Bytes = std::vector<std::uint8_t>;

/// Wide text from ASCII.
inline Text W(const char* ascii) {
  Text text;
  for (; *ascii != '\0'; ++ascii) {
    text.push_back(static_cast<ulk::wchar16>(*ascii));
  }
  return text;
}

/// `count` characters cycling through the alphabet from `first`.
inline Text Pattern(std::size_t count, char first = 'a') {
  Text text;
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(static_cast<ulk::wchar16>('a' + (first - 'a' + static_cast<int>(i)) % 26));
  }
  return text;
}

/// The string's `length()` characters, zeros included.
inline Text Str(const ulk::wstring_t& string) {
  return Text(string.data(), string.length());
}

inline Bytes Contents(const ulk::vector_t& vector) {
  return Bytes(vector.begin(), vector.end());
}

/// ASCII rendering of wide text for failure messages.
inline std::string Narrow(const Text& text) {
  std::string out;
  for (ulk::wchar16 c : text) {
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return out;
}

/// A holder with a reference to `allocator`.
inline ulk::RefPtr<ulk::IAllocator> Holder(ulk::IAllocator& allocator) {
  return ulk::RefPtr<ulk::IAllocator>(&allocator);
}

inline ulk::platform::seams::SeamControl& Seams() {
  return ulk::platform::seams::Control();
}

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

/// An IObject that only counts.
class CountingObject final : public ulk::IObject {
 public:
  std::int32_t ULK_CALL AddRef() override { return ++add_refs_ - releases_; }
  std::int32_t ULK_CALL Release() override { return add_refs_ - ++releases_; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }
  std::int32_t add_refs() const { return add_refs_; }
  std::int32_t releases() const { return releases_; }

 private:
  std::int32_t add_refs_ = 0;
  std::int32_t releases_ = 0;
};

/// Records the size of every Allocate, refused ones included. The first `grants` calls
/// get the same small scratch block, the rest null: a container can then hold a huge
/// capacity that it never writes, so size limits are tested without the memory.
class ScratchAllocator final : public ulk::IAllocator {
 public:
  explicit ScratchAllocator(int grants) : grants_(grants) {}

  std::int32_t ULK_CALL AddRef() override { return ++references_; }
  std::int32_t ULK_CALL Release() override { return --references_; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }
  void* ULK_CALL Allocate(std::uint32_t size) override {
    requests_.push_back(size);
    if (grants_ == 0) {
      return nullptr;
    }
    --grants_;
    return scratch_;
  }
  void* ULK_CALL Reallocate(void*, std::uint32_t) override { return nullptr; }
  void ULK_CALL Free(void* block) override {
    EXPECT_EQ(block, static_cast<void*>(scratch_));
    ++frees_;
  }

  const std::vector<std::uint32_t>& requests() const { return requests_; }
  std::int32_t frees() const { return frees_; }
  std::int32_t references() const { return references_; }

 private:
  int grants_;
  std::vector<std::uint32_t> requests_;
  std::int32_t frees_ = 0;
  std::int32_t references_ = 0;
  alignas(8) unsigned char scratch_[64] = {};
};

/// Where a scenario's failing allocations come from.
enum class BlockSource { HostAllocator, ProcessHeap };

inline const char* Name(BlockSource source) {
  return source == BlockSource::HostAllocator ? "host allocator" : "process heap";
}

/// One run of a failure scenario: the memory source its objects use, and the failure
/// armed when the scenario calls `Arm()` just before the operations under test.
class FailureRun {
 public:
  FailureRun(BlockSource source, std::int32_t fail_at, bool persistent)
      : source_(source),
        fail_at_(fail_at),
        persistent_(persistent),
        failure_(source == BlockSource::HostAllocator ? allocator_.failure()
                                                      : Seams().heap_failure) {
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
