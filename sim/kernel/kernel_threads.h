// Threads that stand for the kernel's own: tests deliver messages from them, several at
// once, to exercise the module's callback as the kernel would.
#pragma once

#include "platform/seams/failure_switch.h"
#include "sim/kernel/annotated_mutex.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace sim {

/// Starts `count` threads that each run `body(index)` once all of them have started, so
/// that their work overlaps as much as the scheduler allows. When one cannot be started,
/// those already running leave without running `body`, are joined, and the constructor
/// throws what the start threw. Joined by Join or on destruction.
class KernelThreads {
 public:
  KernelThreads(unsigned count, std::function<void(unsigned index)> body);
  ~KernelThreads();
  KernelThreads(const KernelThreads&) = delete;
  KernelThreads& operator=(const KernelThreads&) = delete;

  /// Waits for every thread, then throws the first exception that left a `body`, if any.
  void Join();

 private:
  void Run(unsigned index);
  void JoinAll();

  const unsigned count_;
  const std::function<void(unsigned)> body_;
  Mutex mutex_;
  std::condition_variable all_started_;
  unsigned started_ ULK_GUARDED_BY(mutex_) = 0;
  bool abandoned_ ULK_GUARDED_BY(mutex_) = false;
  std::exception_ptr escaped_ ULK_GUARDED_BY(mutex_);
  std::vector<std::thread> threads_;
};

/// Counts the threads that KernelThreads starts, in every kernel of the process; the
/// armed one fails to start with std::system_error, as when the system has no thread
/// left. For tests of what a failed start leaves behind.
ulk::platform::FailureSwitch& ThreadStartFailure();

}  // namespace sim
