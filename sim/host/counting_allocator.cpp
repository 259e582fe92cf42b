#include "sim/host/counting_allocator.h"

#include "contracts/result_codes.h"

#include <cstdlib>

namespace sim {

CountingAllocator::~CountingAllocator() {
  for (const auto& block : live_) {
    std::free(const_cast<void*>(block.first));
  }
}

std::int32_t ULK_CALL CountingAllocator::AddRef() {
  return ++add_refs_ - releases_.load();
}

std::int32_t ULK_CALL CountingAllocator::Release() {
  return add_refs_.load() - ++releases_;
}

ulk::Result ULK_CALL CountingAllocator::QueryInterface(ulk::InterfaceId iid, void** out) {
  if (iid == ulk::IObjectInterfaceId || iid == ulk::IAllocatorInterfaceId) {
    *out = static_cast<ulk::IAllocator*>(this);
    AddRef();
    return ulk::ResultOk;
  }
  *out = nullptr;
  return ulk::ResultNoInterface;
}

void* ULK_CALL CountingAllocator::Allocate(std::uint32_t size) {
  ++allocate_calls_;
  const std::int32_t call = ++calls_since_armed_;
  const std::int32_t nth = fail_at_.load();
  if (nth > 0 && (call == nth || (fail_persistent_.load() && call > nth))) {
    ++failed_allocations_;
    return nullptr;
  }
  void* block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.emplace(block, size);
    sizes_.push_back(size);
  }
  return block;
}

void* ULK_CALL CountingAllocator::Reallocate(void*, std::uint32_t) {
  // The module never calls it; a call is recorded and refused.
  ++reallocate_calls_;
  return nullptr;
}

void ULK_CALL CountingAllocator::Free(void* block) {
  ++frees_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_.erase(block) == 0) {
      ++bad_frees_;
      return;  // never free what this allocator did not hand out
    }
  }
  std::free(block);
}

void CountingAllocator::FailAllocation(std::int32_t nth, bool persistent) {
  calls_since_armed_ = 0;
  fail_persistent_ = persistent;
  fail_at_ = nth;
}

std::vector<std::uint32_t> CountingAllocator::allocation_sizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sizes_;
}

std::size_t CountingAllocator::live_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

bool CountingAllocator::Owns(const void* block) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.count(block) != 0;
}

std::string CountingAllocator::Leaks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string report;
  for (const auto& block : live_) {
    report += std::to_string(block.second) + "-byte block still live\n";
  }
  return report;
}

void CountingAllocator::ResetCounts() {
  add_refs_ = 0;
  releases_ = 0;
  allocate_calls_ = 0;
  failed_allocations_ = 0;
  frees_ = 0;
  reallocate_calls_ = 0;
  bad_frees_ = 0;
  FailAllocation(0);
  std::lock_guard<std::mutex> lock(mutex_);
  sizes_.clear();
}

}  // namespace sim
