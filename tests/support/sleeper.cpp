// A program that a broken module starts on Windows to outlive its check, and that a test
// asks afterwards whether such programs still run.
//   quiran_test_sleeper SECONDS        sleeps that long
//   quiran_test_sleeper --running ID.. exits with 1 when one of those processes still runs
#include "platform/windows_api.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

/// Whether `process` runs this same program.
bool IsSleeper(HANDLE process) {
  wchar_t own[MAX_PATH];
  wchar_t its[MAX_PATH];
  DWORD its_length = MAX_PATH;
  const DWORD own_length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (own_length == 0 || !::QueryFullProcessImageNameW(process, 0, its, &its_length)) {
    return true;  // cannot tell: count it
  }
  return std::wstring(own, own_length) == std::wstring(its, its_length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--running") {
    int running = 0;
    for (int i = 2; i < argc; ++i) {
      const DWORD id = std::strtoul(argv[i], nullptr, 10);
      HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
      if (process != nullptr) {
        // An id comes back into use as soon as its process has ended: only a sleeper that
        // still runs under it counts.
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT && IsSleeper(process)) {
          std::printf("process %lu still runs\n", static_cast<unsigned long>(id));
          running = 1;
        }
        ::CloseHandle(process);
      }
    }
    return running;
  }
  if (argc == 2) {
    ::Sleep(std::strtoul(argv[1], nullptr, 10) * 1000u);
    return 0;
  }
  std::fputs("usage: quiran_test_sleeper SECONDS | --running ID...\n", stderr);
  return 2;
}
