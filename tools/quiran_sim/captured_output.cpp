#include "tools/quiran_sim/captured_output.h"

#include <atomic>

#if defined(_WIN32)
#include "platform/windows_api.h"

#include <io.h>
#else
#include <unistd.h>
#endif

namespace quiran_sim {

namespace {

#if defined(_WIN32)
std::atomic<unsigned> debugger_strings{0};

// OutputDebugString raises one of these and handles it itself when no debugger runs; a
// vectored handler sees it first.
constexpr DWORD DebugPrint = 0x40010006;
constexpr DWORD DebugPrintWide = 0x4001000A;

LONG CALLBACK CountDebuggerStrings(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code == DebugPrint || code == DebugPrintWide) {
    ++debugger_strings;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

int Dup(int fd) {
  return ::_dup(fd);
}
void Dup2(int from, int to) {
  ::_dup2(from, to);
}
void Close(int fd) {
  ::_close(fd);
}
#else
int Dup(int fd) {
  return ::dup(fd);
}
void Dup2(int from, int to) {
  ::dup2(from, to);
}
void Close(int fd) {
  ::close(fd);
}
#endif

}  // namespace

CapturedOutput::CapturedOutput() {
  std::fflush(nullptr);
  file_ = std::tmpfile();
  if (file_ == nullptr) {
    return;
  }
  const int fd = fileno(file_);
  saved_out_ = Dup(1);
  saved_err_ = Dup(2);
  Dup2(fd, 1);
  Dup2(fd, 2);
#if defined(_WIN32)
  // Also the handles, for what writes to them without the C run time, and for a C run
  // time of the module's own that takes them when it starts.
  saved_out_handle_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  saved_err_handle_ = ::GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  ::SetStdHandle(STD_ERROR_HANDLE, file);
  debugger_strings = 0;
  debugger_watch_ = ::AddVectoredExceptionHandler(1, &CountDebuggerStrings);
#endif
}

CapturedOutput::~CapturedOutput() {
  if (file_ != nullptr) {
    Finish();
  }
}

CapturedText CapturedOutput::Finish() {
  CapturedText text;
  if (file_ == nullptr) {
    return text;
  }
  std::fflush(nullptr);
#if defined(_WIN32)
  if (debugger_watch_ != nullptr) {
    ::RemoveVectoredExceptionHandler(debugger_watch_);
  }
  text.debugger_strings = debugger_strings.load();
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved_out_handle_);
  ::SetStdHandle(STD_ERROR_HANDLE, saved_err_handle_);
#endif
  Dup2(saved_out_, 1);
  Dup2(saved_err_, 2);
  Close(saved_out_);
  Close(saved_err_);
  std::rewind(file_);
  char buffer[512];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) != 0;) {
    text.written.append(buffer, got);
  }
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

}  // namespace quiran_sim
