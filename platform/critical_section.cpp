#include "platform/critical_section.h"

#include <cstdlib>

namespace ulk::platform {

#if defined(_WIN32)

CriticalSection::CriticalSection() {
  ::InitializeCriticalSection(&section_);
}
CriticalSection::~CriticalSection() {
  ::DeleteCriticalSection(&section_);
}
void CriticalSection::Enter() {
  ::EnterCriticalSection(&section_);
}
void CriticalSection::Leave() {
  ::LeaveCriticalSection(&section_);
}

#else

namespace {
// Initialising a critical section cannot fail on Windows; a mutex that cannot be set
// up leaves nothing sound to continue with.
void Check(int error) {
  if (error != 0) {
    std::abort();
  }
}
}  // namespace

CriticalSection::CriticalSection() {
  pthread_mutexattr_t attributes;
  Check(pthread_mutexattr_init(&attributes));
  Check(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE));
  Check(pthread_mutex_init(&mutex_, &attributes));
  Check(pthread_mutexattr_destroy(&attributes));
}

CriticalSection::~CriticalSection() {
  Check(pthread_mutex_destroy(&mutex_));
}

void CriticalSection::Enter() {
  Check(pthread_mutex_lock(&mutex_));
}

void CriticalSection::Leave() {
  Check(pthread_mutex_unlock(&mutex_));
}

#endif

}  // namespace ulk::platform
