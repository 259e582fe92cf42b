// A host allocator that records everything done to it: reference counts, allocations
// with their sizes, frees, a failure armed for the N-th Allocate, frees of blocks it
// never handed out, and blocks still live. Safe to use from several threads.
#pragma once

#include "contracts/host_services.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class CountingAllocator final : public ulk::IAllocator {
 public:
  CountingAllocator() = default;
  /// Blocks still live at destruction are freed; `Leaks()` reports them before that.
  ~CountingAllocator();
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  std::int32_t ULK_CALL AddRef() override;
  std::int32_t ULK_CALL Release() override;
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId iid, void** out) override;
  void* ULK_CALL Allocate(std::uint32_t size) override;
  void* ULK_CALL Reallocate(void* block, std::uint32_t size) override;
  void ULK_CALL Free(void* block) override;

  /// Makes the N-th Allocate from now (1-based) return null; with `persistent`, every
  /// later one as well. 0 disarms.
  void FailAllocation(std::int32_t nth, bool persistent = false);

  /// The counted references that others hold: AddRef calls minus Release calls.
  std::int32_t references() const { return add_refs_.load() - releases_.load(); }
  std::int32_t add_refs() const { return add_refs_.load(); }
  std::int32_t releases() const { return releases_.load(); }
  /// Allocate calls, failed ones included, and how many of them failed.
  std::int32_t allocate_calls() const { return allocate_calls_.load(); }
  std::int32_t failed_allocations() const { return failed_allocations_.load(); }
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
  /// Every count back to 0; live blocks stay.
  void ResetCounts();

 private:
  std::atomic<std::int32_t> add_refs_{0};
  std::atomic<std::int32_t> releases_{0};
  std::atomic<std::int32_t> allocate_calls_{0};
  std::atomic<std::int32_t> failed_allocations_{0};
  std::atomic<std::int32_t> frees_{0};
  std::atomic<std::int32_t> reallocate_calls_{0};
  std::atomic<std::int32_t> bad_frees_{0};
  std::atomic<std::int32_t> fail_at_{0};
  std::atomic<bool> fail_persistent_{false};
  std::atomic<std::int32_t> calls_since_armed_{0};
  mutable std::mutex mutex_;
  std::map<const void*, std::uint32_t> live_;  // guarded by mutex_
  std::vector<std::uint32_t> sizes_;           // guarded by mutex_
};

}  // namespace sim
