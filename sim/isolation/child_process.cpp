/*
 * Runs work in a separate process under a time limit and describes how it ended as a ChildEnd. The
 * Windows branch starts a program and takes its standard output as the report; the other branch
 * forks and calls a function that fills the report. In both, a pipe carries the report and the
 * parent reads it while the child runs, because a child that fills the pipe would otherwise block.
 * A child that overruns is killed and waited for before the function returns.
 */
#include "sim/isolation/child_process.h"

#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include "platform/windows_api.h"

#include <thread>
#else
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#endif

namespace sim {

namespace {

ChildEnd NotStarted(std::string why) {
  ChildEnd end;
  end.how = std::move(why);
  return end;
}

ChildEnd Exited(int code, std::string report) {
  ChildEnd end;
  end.kind = ChildEnd::Kind::Exited;
  end.code = code;
  end.report = std::move(report);
  end.how = "ended with status " + std::to_string(code);
  return end;
}

ChildEnd Crashed(std::string how, std::string report) {
  ChildEnd end;
  end.kind = ChildEnd::Kind::Crashed;
  end.report = std::move(report);
  end.how = std::move(how);
  return end;
}

// Carries no report: what the child had sent before it was killed is dropped.
ChildEnd TimedOut() {
  ChildEnd end;
  end.kind = ChildEnd::Kind::TimedOut;
  end.how = "was killed when its time was up";
  return end;
}

#if defined(_WIN32)

std::string LastError(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(::GetLastError());
}

#endif

}  // namespace

#if defined(_WIN32)

ChildEnd RunChildProgram(const std::wstring& program, std::wstring command_line, unsigned seconds) {
  // Makes both pipe handles inheritable; the read end then loses that flag, so that the child
  // inherits just the write end.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) {
    return NotStarted(LastError("CreatePipe"));
  }
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // The child's standard error is ours, so that what it prints there is seen.
  HANDLE error_copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE), ::GetCurrentProcess(),
                    &error_copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = error_copy;
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  std::fflush(stderr);
  // Under Wine with many processes starting at once, a start now and then fails with
  // ERROR_INTERNAL_ERROR and the next one works; any other failure is reported at once.
  BOOL started = FALSE;
  DWORD start_failure = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // CreateProcessW may write into the command line buffer, which is why the string is taken by
    // value and passed as mutable. Handle inheritance must be on for the child to receive the
    // standard handles set above.
    started = ::CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0,
                               nullptr, nullptr, &startup, &process);
    if (started) {
      break;
    }
    // Saved at once, since later API calls such as Sleep or CloseHandle may overwrite the thread's
    // last error.
    start_failure = ::GetLastError();
    if (start_failure != ERROR_INTERNAL_ERROR || attempt == 3) {
      break;
    }
    ::Sleep(100);
  }
  const std::string start_error =
      started ? std::string() : "CreateProcessW failed with error " + std::to_string(start_failure);
  ::CloseHandle(write_end);
  if (error_copy != nullptr) {
    ::CloseHandle(error_copy);
  }
  if (!started) {
    ::CloseHandle(read_end);
    return NotStarted("cannot start a child process: " + start_error);
  }
  ::CloseHandle(process.hThread);
  // The pipe is read aside, so that a child that writes much never blocks on it.
  std::string report;
  std::thread reader([&report, read_end] {
    char buffer[512];
    DWORD got = 0;
    // The read fails once every write handle is closed: the parent has closed its own, and the
    // child's goes when it ends. With the parent's still open, the join below would never return.
    while (::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      report.append(buffer, got);
    }
  });
  const DWORD waited = ::WaitForSingleObject(process.hProcess, seconds * 1000u);
  // Covers a failed wait as well as a timeout. TerminateProcess only starts the ending, hence the
  // second wait before the exit code is read.
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  // The thread appends to `report`, so the string must not be touched before the join.
  reader.join();
  ::CloseHandle(read_end);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  if (waited != WAIT_OBJECT_0) {
    return TimedOut();
  }
  // An unhandled exception leaves its code as the exit code: an access violation gives 0xC0000005,
  // reported as a crash. A program's own statuses must stay below this bound to count as a normal
  // end.
  if (code >= 0xC0000000u) {
    char text[64];
    std::snprintf(text, sizeof(text), "crashed (exception 0x%08lX)",
                  static_cast<unsigned long>(code));
    return Crashed(text, std::move(report));
  }
  ChildEnd end = Exited(static_cast<int>(code), std::move(report));
  end.how = "ended with status " + std::to_string(code);
  return end;
}

#else

ChildEnd RunInChild(const std::function<int(std::string* report)>& work, unsigned seconds) {
  int channel[2];
  if (::pipe(channel) != 0) {
    return NotStarted(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // Buffered output would be copied by the fork and printed twice, as std::exit flushes the
  // child's copy too.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return NotStarted(std::string("cannot start a child process: ") + std::strerror(errno));
  }
  if (child == 0) {
    ::close(channel[0]);
    std::string report;
    // Stays 1 if `work` throws; whatever it had put in the report by then is still sent.
    int code = 1;
    try {
      code = work(&report);
    } catch (...) {
      // Nothing may unwind into the parent's code that the child inherited.
    }
    std::size_t written = 0;
    // One write may take only part of a long report, so the loop goes on from `written` and
    // retries when a signal interrupts it.
    while (written < report.size()) {
      const ssize_t now = ::write(channel[1], report.data() + written, report.size() - written);
      if (now < 0 && errno == EINTR) {
        continue;
      }
      if (now <= 0) {
        break;
      }
      written += static_cast<std::size_t>(now);
    }
    ::close(channel[1]);
    std::exit(code);
  }
  ::close(channel[1]);
  // One deadline serves both reading and exiting: with 10 seconds, a child that closes the pipe
  // after 7 has 3 left to end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto left_ms = [&deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Held at 0 because poll takes a negative timeout as waiting without limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };
  std::string report;
  bool answered = true;
  char buffer[512];
  for (;;) {
    pollfd ready{channel[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, left_ms());
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled == 0) {
      answered = false;
      break;
    }
    // poll also wakes when the pipe is closed; read then returns 0, which ends the loop. This
    // relies on the parent having closed its own write end after the fork.
    const ssize_t got = ::read(channel[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  // The pipe closed: the child is ending, but may still hang on its way out.
  int status = 0;
  while (answered) {
    // WNOHANG returns 0 while the child still runs, so the loop can check the deadline between
    // tries.
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) {
      break;
    }
    if (left_ms() == 0) {
      answered = false;
      break;
    }
    ::usleep(2000);
  }
  if (!answered) {
    ::kill(child, SIGKILL);
    // Collects the killed child, which would otherwise remain as a zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return TimedOut();
  }
  if (WIFSIGNALED(status)) {
    return Crashed("crashed with signal " + std::to_string(WTERMSIG(status)) + " (" +
                       ::strsignal(WTERMSIG(status)) + ")",
                   std::move(report));
  }
  // Only the low 8 bits of a status survive, so a `work` that returns 300 is reported as 44.
  return Exited(WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(report));
}

#endif

}  // namespace sim
