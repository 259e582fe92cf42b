#include "tests/support/idle_thread.h"

#include <cstdlib>
#include <map>
#include <new>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace check_misbehaviour {

namespace {

struct IdleThread {
#if defined(_WIN32)
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
#else
  int stop[2] = {-1, -1};
  pthread_t thread{};
#endif
};

#if defined(_WIN32)
DWORD WINAPI WaitForStop(LPVOID argument) {
  ::WaitForSingleObject(static_cast<IdleThread*>(argument)->stop, INFINITE);
  return 0;
}
#else
void* WaitForStop(void* argument) {
  char byte = 0;
  while (::read(static_cast<IdleThread*>(argument)->stop[0], &byte, 1) < 0) {
  }
  return nullptr;
}
#endif

// The threads by owner, under a lock of the system's own.
std::map<const void*, IdleThread*> threads;
#if defined(_WIN32)
SRWLOCK threads_lock = SRWLOCK_INIT;
void Lock() {
  ::AcquireSRWLockExclusive(&threads_lock);
}
void Unlock() {
  ::ReleaseSRWLockExclusive(&threads_lock);
}
#else
pthread_mutex_t threads_lock = PTHREAD_MUTEX_INITIALIZER;
void Lock() {
  ::pthread_mutex_lock(&threads_lock);
}
void Unlock() {
  ::pthread_mutex_unlock(&threads_lock);
}
#endif

IdleThread* StartIdleThread() {
  auto* idle = new (std::nothrow) IdleThread;
  if (idle == nullptr) {
    return nullptr;
  }
#if defined(_WIN32)
  idle->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  idle->thread =
      idle->stop == nullptr ? nullptr : ::CreateThread(nullptr, 0, &WaitForStop, idle, 0, nullptr);
  if (idle->thread == nullptr) {
    std::abort();
  }
#else
  if (::pipe(idle->stop) != 0 ||
      ::pthread_create(&idle->thread, nullptr, &WaitForStop, idle) != 0) {
    std::abort();
  }
#endif
  return idle;
}

void EndIdleThread(IdleThread* idle) {
#if defined(_WIN32)
  ::SetEvent(idle->stop);
  ::WaitForSingleObject(idle->thread, INFINITE);
  ::CloseHandle(idle->thread);
  ::CloseHandle(idle->stop);
#else
  const char byte = 1;
  while (::write(idle->stop[1], &byte, 1) < 0) {
  }
  ::pthread_join(idle->thread, nullptr);
  ::close(idle->stop[0]);
  ::close(idle->stop[1]);
#endif
  delete idle;
}

}  // namespace

// Memory that runs out here costs the thread, not an exception: the module that calls this
// must break no rule but the thread's.
void StartIdleThreadFor(const void* owner) {
  IdleThread* idle = StartIdleThread();
  if (idle == nullptr) {
    return;
  }
  bool kept = false;
  Lock();
  try {
    threads[owner] = idle;
    kept = true;
  } catch (const std::bad_alloc&) {
  }
  Unlock();
  if (!kept) {
    EndIdleThread(idle);
  }
}

void EndIdleThreadOf(const void* owner) {
  Lock();
  const auto found = threads.find(owner);
  IdleThread* idle = found == threads.end() ? nullptr : found->second;
  if (found != threads.end()) {
    threads.erase(found);
  }
  Unlock();
  if (idle != nullptr) {
    EndIdleThread(idle);
  }
}

}  // namespace check_misbehaviour
