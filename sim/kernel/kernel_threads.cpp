#include "sim/kernel/kernel_threads.h"

#include <system_error>

namespace sim {

KernelThreads::KernelThreads(unsigned count, std::function<void(unsigned index)> body)
    : count_(count), body_(std::move(body)) {
  try {
    threads_.reserve(count);
    for (unsigned index = 0; index < count; ++index) {
      if (ThreadStartFailure().NextFails()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "kernel thread not started");
      }
      threads_.emplace_back(&KernelThreads::Run, this, index);
    }
  } catch (...) {
    // The started threads wait for the others; release them, or they would wait forever
    // and a joinable std::thread would be destroyed.
    {
      MutexLock lock(mutex_);
      abandoned_ = true;
    }
    all_started_.notify_all();
    JoinAll();
    throw;
  }
}

KernelThreads::~KernelThreads() {
  JoinAll();
}

void KernelThreads::JoinAll() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

void KernelThreads::Join() {
  JoinAll();
  std::exception_ptr escaped;
  {
    MutexLock lock(mutex_);
    escaped = escaped_;
  }
  if (escaped) {
    std::rethrow_exception(escaped);
  }
}

void KernelThreads::Run(unsigned index) {
  {
    MutexLock lock(mutex_);
    if (++started_ == count_) {
      all_started_.notify_all();
    } else {
      while (started_ != count_ && !abandoned_) {
        lock.Wait(all_started_);
      }
    }
    if (abandoned_) {
      return;
    }
  }
  try {
    body_(index);
  } catch (...) {
    // An exception must not leave a thread's function: that ends the process.
    MutexLock lock(mutex_);
    if (!escaped_) {
      escaped_ = std::current_exception();
    }
  }
}

ulk::platform::FailureSwitch& ThreadStartFailure() {
  static ulk::platform::FailureSwitch failure;  // constant-initialised: no order at start-up
  return failure;
}

}  // namespace sim
