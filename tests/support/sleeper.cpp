// A program that a broken module starts on Windows to outlive its check, and that a test
// asks afterwards whether such programs still run.
//   quiran_test_sleeper SECONDS        sleeps that long
//   quiran_test_sleeper --running ID.. exits with 1 when one of those processes still runs
#include "platform/windows_api.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--running") {
    int running = 0;
    for (int i = 2; i < argc; ++i) {
      const DWORD id = std::strtoul(argv[i], nullptr, 10);
      HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
      if (process != nullptr) {
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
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
