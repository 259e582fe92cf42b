#include "sim/host/counting_allocator.h"

#include <cstdlib>

namespace sim {

CountingAllocator::~CountingAllocator() {
  for (const auto& block : live_) {
    std::free(const_cast<void*>(block.first));
  }
}

void* ULK_CALL CountingAllocator::Allocate(std::uint32_t size) {
  ++allocate_calls_;
  if (failure_.NextFails()) {
    return nullptr;
  }
  void* block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) {
    MutexLock lock(mutex_);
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
    MutexLock lock(mutex_);
    if (live_.erase(block) == 0) {
      ++bad_frees_;
      return;  // never free what this allocator did not hand out
    }
  }
  std::free(block);
}

std::vector<std::uint32_t> CountingAllocator::allocation_sizes() const {
  MutexLock lock(mutex_);
  return sizes_;
}

std::size_t CountingAllocator::live_blocks() const {
  MutexLock lock(mutex_);
  return live_.size();
}

bool CountingAllocator::Owns(const void* block) const {
  MutexLock lock(mutex_);
  return live_.count(block) != 0;
}

std::string CountingAllocator::Leaks() const {
  MutexLock lock(mutex_);
  std::string report;
  for (const auto& block : live_) {
    report += std::to_string(block.second) + "-byte block still live\n";
  }
  return report;
}

void CountingAllocator::ResetCounts() {
  ResetReferenceCounts();
  allocate_calls_ = 0;
  frees_ = 0;
  reallocate_calls_ = 0;
  bad_frees_ = 0;
  failure_.Arm(0);
  MutexLock lock(mutex_);
  sizes_.clear();
}

}  // namespace sim
