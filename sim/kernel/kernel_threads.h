// Threads that stand for the kernel's own: tests deliver messages from them, several at
// once, to exercise the module's callback as the kernel would.
#pragma once

#include "sim/kernel/annotated_mutex.h"

#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

namespace sim {

/// Starts `count` threads that each run `body(index)` once all of them have started, so
/// that their work overlaps as much as the scheduler allows. Joined by Join or on
/// destruction.
class KernelThreads {
 public:
  KernelThreads(unsigned count, std::function<void(unsigned index)> body);
  ~KernelThreads();
  KernelThreads(const KernelThreads&) = delete;
  KernelThreads& operator=(const KernelThreads&) = delete;

  void Join();

 private:
  void Run(unsigned index);

  const unsigned count_;
  const std::function<void(unsigned)> body_;
  Mutex mutex_;
  std::condition_variable all_started_;
  unsigned started_ ULK_GUARDED_BY(mutex_) = 0;
  std::vector<std::thread> threads_;
};

}  // namespace sim
