// A host allocator that records everything done to it: reference counts, allocations
// with their sizes, frees, a failure armed for the N-th Allocate, frees of blocks it
// never handed out, and blocks still live. Safe to use from several threads.
#pragma once

#include "platform/seams/failure_switch.h"
#include "quiran_bridge/host_services.h"
#include "sim/host/counted_host_object.h"
#include "sim/kernel/annotated_mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

class CountingAllocator final : public CountedHostObject<ulk::IAllocator> {
 public:
  CountingAllocator() : CountedHostObject(ulk::IAllocatorInterfaceId) {}
  /// Blocks still live at destruction are freed; `Leaks()` reports them before that.
  ~CountingAllocator();
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  void* ULK_CALL Allocate(std::uint32_t size) override;
  void* ULK_CALL Reallocate(void* block, std::uint32_t size) override;
  void ULK_CALL Free(void* block) override;

  /// Makes Allocate calls return null: it counts every call, and the armed one fails.
  ulk::platform::FailureSwitch& failure() { return failure_; }
  const ulk::platform::FailureSwitch& failure() const { return failure_; }

  /// Allocate calls since ResetCounts, failed ones included.
  std::int32_t allocate_calls() const { return allocate_calls_.load(); }
  std::int32_t frees() const { return frees_.load(); }
  std::int32_t reallocate_calls() const { return reallocate_calls_.load(); }
  /// Sizes of every successful Allocate, in order.
  std::vector<std::uint32_t> allocation_sizes() const;
  std::size_t live_blocks() const;
  bool Owns(const void* block) const;
  /// Frees of blocks this allocator did not hand out or had already taken back.
  std::int32_t bad_frees() const { return bad_frees_.load(); }
  /// A description of the live blocks, empty when there are none.
  std::string Leaks() const;
  /// Every count back to 0 and the failure disarmed; live blocks stay.
  void ResetCounts();

 private:
  std::atomic<std::int32_t> allocate_calls_{0};
  std::atomic<std::int32_t> frees_{0};
  std::atomic<std::int32_t> reallocate_calls_{0};
  std::atomic<std::int32_t> bad_frees_{0};
  ulk::platform::FailureSwitch failure_;
  mutable Mutex mutex_;
  std::map<const void*, std::uint32_t> live_ ULK_GUARDED_BY(mutex_);
  std::vector<std::uint32_t> sizes_ ULK_GUARDED_BY(mutex_);
};

}  // namespace sim
