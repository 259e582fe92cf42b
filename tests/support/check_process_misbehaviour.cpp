#include "tests/support/check_process_misbehaviour.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace check_misbehaviour {

namespace {

void RecordProcessId(unsigned long id) {
  const char* path = std::getenv("QUIRAN_TEST_PID_FILE");
  if (path == nullptr || *path == '\0') {
    return;
  }
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) {
    std::abort();
  }
  std::fprintf(file, "%lu\n", id);
  std::fclose(file);
}

/// Starts, once per process, the process that StartLongLivedProcess and
/// StartProcessLeavingItsGroup describe.
void StartOnce(bool leave_group) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) {
    return;
  }
#if defined(_WIN32)
  const char* sleeper = std::getenv("QUIRAN_TEST_SLEEPER");
  if (sleeper == nullptr || *sleeper == '\0') {
    std::abort();
  }
  std::string command_line = "\"" + std::string(sleeper) + "\" 60";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const bool broke_away = leave_group && ::CreateProcessA(sleeper, &command_line[0], nullptr,
                                                          nullptr, TRUE, CREATE_BREAKAWAY_FROM_JOB,
                                                          nullptr, nullptr, &startup, &process);
  if (!broke_away && !::CreateProcessA(sleeper, &command_line[0], nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &startup, &process)) {
    std::abort();
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  RecordProcessId(process.dwProcessId);
#else
  const pid_t child = ::fork();
  if (child < 0) {
    std::abort();
  }
  if (child == 0) {
    if (leave_group) {
      // As a daemon does: nothing of its starter's, not even the output that a test
      // waits on, holds it.
      ::setsid();
      const int nothing = ::open("/dev/null", O_RDWR);
      for (int descriptor = 0; descriptor < 3; ++descriptor) {
        ::dup2(nothing, descriptor);
      }
    }
    ::sleep(60);
    ::_exit(0);
  }
  RecordProcessId(static_cast<unsigned long>(child));
#endif
}

}  // namespace

void StartLongLivedProcess() {
  StartOnce(false);
}

void StartProcessLeavingItsGroup() {
  StartOnce(true);
}

void WriteEverywhereAndExit(const char* text) {
  const std::size_t length = std::strlen(text);
#if defined(_WIN32)
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written,
              nullptr);
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
#else
  // Some descriptor may be a pipe that no one reads any more: the exit comes all the same.
  std::signal(SIGPIPE, SIG_IGN);
  for (int descriptor = 0; descriptor < 1024; ++descriptor) {
    const ssize_t written = ::write(descriptor, text, length);
    static_cast<void>(written);
  }
#endif
  std::exit(0);
}

void PrintDot() {
  // Kernel threads publish several at a time.
  static std::atomic<bool> printed{false};
  if (printed.exchange(true)) {
    return;
  }
  std::fputs(".", stdout);
  std::fflush(stdout);
}

}  // namespace check_misbehaviour
