#include "tools/quiran_sim/validate_isolation.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include "platform/windows_api.h"
#include "sim/module_loader.h"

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

namespace quiran_sim {

namespace {

// Each line of a report starts so; whatever else the module prints is not read as one.
constexpr char NoteLine[] = "quiran-sim check note: ";
constexpr char PassLine[] = "quiran-sim check passed";
constexpr char FailLine[] = "quiran-sim check failed: ";

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string NoAnswer(unsigned seconds) {
  return "no answer within " + std::to_string(seconds) + " s";
}

/// The result for a child that ended with `how` and sent `report`.
CheckResult Judge(const std::string& report, bool ended_cleanly, const std::string& how) {
  CheckResult result;
  const bool reported = DecodeReport(report, &result);
  if (!reported) {
    result.failure = "the check's process " + how + " before its report";
  } else if (result.failure.empty() && !ended_cleanly) {
    result.failure = "the check reported a pass, but its process then " + how +
                     " (a sanitizer report on standard error, if any, says why)";
  }
  return result;
}

#if defined(_WIN32)

/// One argument quoted as the C run-time's parser reads it back.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::string LastError(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(::GetLastError());
}

#endif

}  // namespace

std::string EncodeReport(const CheckResult& result) {
  std::string text;
  for (const std::string& note : result.notes) {
    text += NoteLine + OneLine(note) + "\n";
  }
  if (result.failure.empty()) {
    text += std::string(PassLine) + "\n";
  } else {
    text += FailLine + OneLine(result.failure) + "\n";
  }
  return text;
}

bool DecodeReport(const std::string& text, CheckResult* result) {
  std::istringstream lines(text);
  std::string line;
  bool verdict = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (StartsWith(line, NoteLine)) {
      result->notes.push_back(line.substr(sizeof(NoteLine) - 1));
    } else if (line == PassLine) {
      result->failure.clear();
      verdict = true;
    } else if (StartsWith(line, FailLine)) {
      result->failure = line.substr(sizeof(FailLine) - 1);
      verdict = true;
    }
  }
  return verdict;
}

#if defined(_WIN32)

/// A child process running `quiran-sim validate --only NAME --report-to-parent`; its
/// standard output is the report.
CheckResult RunIsolated(const ValidateCheck& check, const std::string& module_path,
                        unsigned seconds) {
  wchar_t program[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, program, 32768);
  if (length == 0 || length >= 32768) {
    return {LastError("GetModuleFileNameW"), {}};
  }
  std::wstring command_line = Quote(program) + L" validate --report-to-parent --only " +
                              Quote(sim::Widen(check.name)) + L" --module " +
                              Quote(sim::Widen(module_path));
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) {
    return {LastError("CreatePipe"), {}};
  }
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // The child's standard error is ours, so that what a check prints there is seen.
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
  const BOOL started = ::CreateProcessW(program, &command_line[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  const std::string start_error = started ? std::string() : LastError("CreateProcessW");
  ::CloseHandle(write_end);
  if (error_copy != nullptr) {
    ::CloseHandle(error_copy);
  }
  if (!started) {
    ::CloseHandle(read_end);
    return {"cannot start a child process: " + start_error, {}};
  }
  ::CloseHandle(process.hThread);
  // The pipe is read aside, so that a child that writes much never blocks on it.
  std::string report;
  std::thread reader([&report, read_end] {
    char buffer[512];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      report.append(buffer, got);
    }
  });
  const DWORD waited = ::WaitForSingleObject(process.hProcess, seconds * 1000u);
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  reader.join();
  ::CloseHandle(read_end);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  if (waited != WAIT_OBJECT_0) {
    return {NoAnswer(seconds), {}};
  }
  std::string how;
  if (code >= 0xC0000000u) {
    char text[64];
    std::snprintf(text, sizeof(text), "crashed (exception 0x%08lX)",
                  static_cast<unsigned long>(code));
    how = text;
  } else {
    how = "ended with status " + std::to_string(code);
  }
  return Judge(report, code == 0, how);
}

#else

/// A forked child runs the check and writes its report into a pipe.
CheckResult RunIsolated(const ValidateCheck& check, const std::string& module_path,
                        unsigned seconds) {
  int channel[2];
  if (::pipe(channel) != 0) {
    return {std::string("cannot make a pipe: ") + std::strerror(errno), {}};
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return {std::string("cannot start a child process: ") + std::strerror(errno), {}};
  }
  if (child == 0) {
    ::close(channel[0]);
    const std::string report = EncodeReport(check.run(module_path));
    std::size_t written = 0;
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
    // A normal exit, so that a sanitizer's leak check still runs and can fail the check.
    std::exit(0);
  }
  ::close(channel[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto left_ms = [&deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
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
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {NoAnswer(seconds), {}};
  }
  if (WIFSIGNALED(status)) {
    return Judge(report, false,
                 "crashed with signal " + std::to_string(WTERMSIG(status)) + " (" +
                     ::strsignal(WTERMSIG(status)) + ")");
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return Judge(report, code == 0, "ended with status " + std::to_string(code));
}

#endif

}  // namespace quiran_sim
