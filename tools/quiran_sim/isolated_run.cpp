/*
 * Runs the body and turns a crash, or an end of the process that the module forced, into one last
 * printed line. Where there is fork, a child runs the body and shares an activity board with the
 * parent, which waits, compares the exit status with the board and prints the line. On Windows the
 * body runs in this process, and an exception filter and an exit hook print from a static board.
 * In both, the board and the handlers must be in place before the body starts, and `finished`
 * tells a run's own end from a forced one.
 */
#include "tools/quiran_sim/isolated_run.h"

#include "tools/quiran_sim/activity.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace quiran_sim {

namespace {

// Global because the Windows crash filter and exit hook have fixed signatures and cannot be handed
// the choice.
bool json_line = false;

void PrintCrashLine(const std::string& text) {
  std::string line = text;
  if (json_line) {
    nlohmann::ordered_json event;
    event["event"] = "crash";
    event["problem"] = text;
    line = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  // On Windows the process may be ended right after this without the C library's cleanup, which
  // would lose a line still in the buffer.
  std::fflush(stdout);
}

#if defined(_WIN32)

ActivityBoard windows_board;

std::string ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    default:
      return "exception";
  }
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  // The filter runs on the thread that crashed. Its slot is stored first because ActivityText
  // below is given only the board.
  windows_board.crashed_slot = static_cast<std::int32_t>(ThisActivitySlot());
  char number[16];
  std::snprintf(number, sizeof(number), "0x%08lX", static_cast<unsigned long>(code));
  PrintCrashLine("the module crashed (exception " + std::string(number) + ", " +
                 ExceptionName(code) + ") " + ActivityText(windows_board));
  ::TerminateProcess(::GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

/// At exit: a run that has not finished was ended by the module, through exit().
void ReportEarlyExit() {
  // After a normal return of the body `finished` is 1 and the hook does nothing. Otherwise _Exit
  // replaces the module's status, so even its exit(0) ends as 1. TerminateProcess runs no exit
  // hooks, so a crash is not reported twice.
  if (windows_board.finished == 0) {
    PrintCrashLine("the module ended the process " + ActivityText(windows_board));
    std::_Exit(1);
  }
}

#else

// Set in the child before the handlers go in, since a signal handler gets nothing but the signal's
// number.
ActivityBoard* child_board = nullptr;

void RecordCrash(int signal_number) {
  child_board->crashed_slot = static_cast<std::int32_t>(ThisActivitySlot());
  // Ends the child by the same signal, which the parent then names.
  std::signal(signal_number, SIG_DFL);
  // The signal is blocked while its own handler runs, so the raised one takes effect as the
  // handler returns, by then with the default action.
  std::raise(signal_number);
}

const int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

void CatchFatalSignals() {
  // A stack of its own, so that a stack overflow on the host's thread is still caught.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof(alternate);
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = &RecordCrash;
  // Without this flag the handler would run on the stack that has just overflowed, and the
  // alternate one would go unused.
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int number : fatal_signals) {
    ::sigaction(number, &action, nullptr);
  }
}

std::string SignalName(int number) {
  switch (number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    // Cannot be caught, so RecordCrash never runs for it; the parent learns of it from the wait
    // status alone.
    case SIGKILL:
      return "SIGKILL";
    default:
      return ::strsignal(number);
  }
}

#endif

}  // namespace

#if defined(_WIN32)

int RunScenarioIsolated(const std::function<int()>& body, bool json) {
  json_line = json;
  UseActivityBoard(&windows_board);
  ::SetUnhandledExceptionFilter(&ReportCrash);
  std::atexit(&ReportEarlyExit);
  const int status = body();
  windows_board.finished = 1;
  windows_board.status = status;
  return status;
}

#else

int RunScenarioIsolated(const std::function<int()>& body, bool json) {
  json_line = json;
  // Shared, so that what the child wrote outlives it and the parent can read it; a private mapping
  // would show the parent none of it. Anonymous memory starts as zeros, so `finished` is 0 until
  // the child sets it.
  void* shared = ::mmap(nullptr, sizeof(ActivityBoard), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::fprintf(stderr, "quiran-sim: cannot share memory with the run: %s\n",
                 std::strerror(errno));
    return 2;
  }
  auto* board = static_cast<ActivityBoard*>(shared);
  UseActivityBoard(board);
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "quiran-sim: cannot start the run's process: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    child_board = board;
    CatchFatalSignals();
    const int status = body();
    // Flushed before std::exit, whose exit handlers may still crash and take buffered lines with
    // them.
    std::fflush(stdout);
    board->status = status;
    board->finished = 1;
    EnterPhase(Phase::Finishing);
    std::exit(status);
  }
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave status at 0, which reads as a
  // normal exit with code 0.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    PrintCrashLine("the module crashed (signal " + std::to_string(number) + ", " +
                   SignalName(number) + ") " + ActivityText(*board));
    return 1;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  // Both tests are needed: a module that calls exit(0) in mid-run gives code 0 but leaves
  // `finished` at 0, and falls through to the last case, which returns 1.
  if (board->finished != 0 && board->status == code) {
    return code;
  }
  if (board->finished != 0) {
    // The run was over; its exit was not what it said (a sanitizer's report at exit).
    PrintCrashLine("the process ended with status " + std::to_string(code) +
                   " after the run, where it should have ended with " +
                   std::to_string(board->status));
    // Never 0 here: a run that said 1 but exited with 0 gives 1, and one that said 0 but exited
    // with 23 gives 23.
    return code == 0 ? 1 : code;
  }
  PrintCrashLine("the module ended the process (exit status " + std::to_string(code) + ") " +
                 ActivityText(*board));
  return 1;
}

#endif

}  // namespace quiran_sim
