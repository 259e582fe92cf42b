// A mutex and its scoped lock that clang's thread-safety analysis knows (the annotations
// of platform/thread_annotations.h), so that the kit's shared fields name their lock in
// code and an access without it fails the build on the clang lanes.
#pragma once

#include "platform/thread_annotations.h"

#include <condition_variable>
#include <mutex>

namespace sim {

class ULK_CAPABILITY("mutex") Mutex {
 public:
  void lock() ULK_ACQUIRE() { mutex_.lock(); }
  void unlock() ULK_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

/// Holds a Mutex for its scope.
class ULK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ULK_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() ULK_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  /// Gives the mutex up until `changed` is signalled (or for no reason), and holds it
  /// again on return: callers wait in a loop on what they wait for.
  void Wait(std::condition_variable& changed) { changed.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace sim
