#include "sim/kernel/kernel_threads.h"

namespace sim {

KernelThreads::KernelThreads(unsigned count, std::function<void(unsigned index)> body)
    : count_(count), body_(std::move(body)) {
  threads_.reserve(count);
  for (unsigned index = 0; index < count; ++index) {
    threads_.emplace_back(&KernelThreads::Run, this, index);
  }
}

KernelThreads::~KernelThreads() {
  Join();
}

void KernelThreads::Join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

void KernelThreads::Run(unsigned index) {
  {
    MutexLock lock(mutex_);
    if (++started_ == count_) {
      all_started_.notify_all();
    } else {
      while (started_ != count_) {
        lock.Wait(all_started_);
      }
    }
  }
  body_(index);
}

}  // namespace sim
