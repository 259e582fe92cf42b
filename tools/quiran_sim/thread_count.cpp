#include "tools/quiran_sim/thread_count.h"

#if defined(_WIN32)
#include "platform/windows_api.h"

#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace quiran_sim {

#if defined(_WIN32)

std::size_t ThreadsOfThisProcess() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return 0;
  }
  const DWORD self = ::GetCurrentProcessId();
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more != FALSE;
       more = ::Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == self ? 1 : 0;
  }
  ::CloseHandle(snapshot);
  return count;
}

#else

std::size_t ThreadsOfThisProcess() {
  // One entry per thread, besides "." and "..".
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    return 0;
  }
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  ::closedir(tasks);
  return count;
}

#endif

}  // namespace quiran_sim
