// A recursive lock with the behaviour of a Windows critical section: the owning thread
// may enter again and must leave as often as it entered.
#pragma once

#include "platform/thread_annotations.h"

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <pthread.h>
#endif

namespace ulk::platform {

class ULK_CAPABILITY("critical section") CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() ULK_ACQUIRE();
  void Leave() ULK_RELEASE();

 private:
#if defined(_WIN32)
  CRITICAL_SECTION section_;
#else
  pthread_mutex_t mutex_;
#endif
};

/// Holds a critical section for the guard's scope, also when an exception passes.
class ULK_SCOPED_CAPABILITY CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& section) ULK_ACQUIRE(section) : section_(section) {
    section_.Enter();
  }
  ~CriticalSectionGuard() ULK_RELEASE() { section_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace ulk::platform
