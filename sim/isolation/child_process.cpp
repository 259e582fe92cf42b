#include "sim/isolation/child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#if defined(_WIN32)
#include "platform/windows_api.h"

#include <cstdint>
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>
#endif

namespace sim {

namespace {

/// How often the parent looks whether the child has ended while it waits for its report.
constexpr unsigned SliceMilliseconds = 10;

ChildEnd NotStarted(std::string why) {
  ChildEnd end;
  end.how = std::move(why);
  return end;
}

ChildEnd TimedOut() {
  ChildEnd end;
  end.kind = ChildEnd::Kind::TimedOut;
  end.how = "was killed when its time was up";
  return end;
}

/// A token for one run: what a child writes without it, into any descriptor it holds,
/// never completes a report.
std::string NewToken() {
  std::random_device source;
  std::string token;
  char digits[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(digits, sizeof(digits), "%08x", static_cast<unsigned>(source()));
    token += digits;
  }
  return token;
}

std::string ReportHeader(const std::string& token) {
  return "quiran report " + token + " ";
}

/// The report as the child sends it: a header with the token and the report's length.
std::string Seal(const std::string& token, const std::string& report) {
  return ReportHeader(token) + std::to_string(report.size()) + "\n" + report;
}

/// The first whole report that `received` holds under `token`; false when there is none.
bool Unseal(const std::string& token, const std::string& received, std::string* report) {
  const std::string header = ReportHeader(token);
  for (std::size_t at = received.find(header); at != std::string::npos;
       at = received.find(header, at + 1)) {
    const std::size_t digits = at + header.size();
    const std::size_t line_end = received.find('\n', digits);
    if (line_end == std::string::npos || line_end == digits || line_end - digits > 12 ||
        received.find_first_not_of("0123456789", digits) != line_end) {
      continue;
    }
    const unsigned long long size = std::stoull(received.substr(digits, line_end - digits));
    if (received.size() - line_end - 1 >= size) {
      *report = received.substr(line_end + 1, static_cast<std::size_t>(size));
      return true;
    }
  }
  return false;
}

/// How the child ended, with its report if it sent one whole.
ChildEnd Ended(ChildEnd::Kind kind, int code, std::string how, const std::string& token,
               const std::string& received) {
  ChildEnd end;
  end.kind = kind;
  end.code = code;
  end.how = std::move(how);
  end.reported = Unseal(token, received, &end.report);
  return end;
}

unsigned MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<unsigned>(left) : 0;
}

#if defined(_WIN32)

std::string LastError(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(::GetLastError());
}

/// Reads what the pipe holds now, without waiting; false once it is closed and empty.
bool ReadWaiting(HANDLE pipe, std::string* received) {
  for (;;) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
      return false;
    }
    if (waiting == 0) {
      return true;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof(buffer)), &got, nullptr) ||
        got == 0) {
      return false;
    }
    received->append(buffer, got);
  }
}

/// A job that ends every process in it when it is closed.
HANDLE NewJob() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

/// The channel's name on the child's command line: the pipe's handle and the token.
std::wstring ChannelArgument(HANDLE pipe, const std::string& token) {
  const std::string text = std::to_string(reinterpret_cast<std::uintptr_t>(pipe)) + ":" + token;
  return std::wstring(text.begin(), text.end());
}

#else

/// Reads what comes within `milliseconds`; `*open` turns false at the end of the pipe,
/// after which this only waits.
void ReadFor(int pipe, unsigned milliseconds, std::string* received, bool* open) {
  if (!*open) {
    ::poll(nullptr, 0, static_cast<int>(milliseconds));
    return;
  }
  pollfd ready{pipe, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(milliseconds)) <= 0) {
    return;
  }
  char buffer[4096];
  const ssize_t got = ::read(pipe, buffer, sizeof(buffer));
  if (got > 0) {
    received->append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    *open = false;
  }
}

/// Whether the child has ended, leaving it unreaped so that its process group lives on
/// until it is ended too.
bool HasEnded(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

/// The processes whose parent is this one, found in /proc.
std::set<pid_t> OwnChildren() {
  std::set<pid_t> children;
  const pid_t self = ::getpid();
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) {
    return children;
  }
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (id <= 0 || *end != '\0') {
      continue;
    }
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name, in parentheses, may hold anything: the state and the parent follow the
    // last ')'.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
      continue;
    }
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + name_end + 1, " %c %ld", &state, &parent) == 2 &&
        parent == self) {
      children.insert(static_cast<pid_t>(id));
    }
  }
  ::closedir(processes);
  return children;
}

/// While a child runs work, this process is a subreaper: a process that left the child's
/// group and lost its parent comes back to this one, and not to init, so that it can be
/// found and ended. The children that work did not start are known, to be left alone.
class ChildTree {
 public:
  ChildTree() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (users_++ == 0) {
      int was = 0;
      ::prctl(PR_GET_CHILD_SUBREAPER, &was, 0, 0, 0);
      was_subreaper_ = was != 0;
      if (!was_subreaper_) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
      }
    }
    others_ = OwnChildren();
  }
  ~ChildTree() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (--users_ == 0 && !was_subreaper_) {
      ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }
  }
  ChildTree(const ChildTree&) = delete;
  ChildTree& operator=(const ChildTree&) = delete;

  /// Ends and reaps every child of this process that was not one before, nor is another
  /// run's child, once `child`'s group is ended and `child` reaped. Each round ends the
  /// orphans found; their own children come back to this process as they end.
  void EndEscaped() const {
    for (int round = 0; round < 10000; ++round) {
      std::vector<pid_t> escaped;
      {
        const std::lock_guard<std::mutex> hold(lock_);
        for (const pid_t id : OwnChildren()) {
          if (others_.count(id) == 0 && running_.count(id) == 0) {
            escaped.push_back(id);
          }
        }
      }
      if (escaped.empty()) {
        return;
      }
      for (const pid_t id : escaped) {
        ::kill(id, SIGKILL);
      }
      for (const pid_t id : escaped) {
        while (::waitpid(id, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }

  /// The child of a run, while it runs: another run's sweep leaves it alone.
  static void Running(pid_t child, bool running) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (running) {
      running_.insert(child);
    } else {
      running_.erase(child);
    }
  }

 private:
  static std::mutex lock_;
  static int users_;
  static bool was_subreaper_;
  static std::set<pid_t> running_;
  std::set<pid_t> others_;
};

std::mutex ChildTree::lock_;
int ChildTree::users_ = 0;
bool ChildTree::was_subreaper_ = false;
std::set<pid_t> ChildTree::running_;

void WriteAll(int pipe, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t now = ::write(pipe, text.data() + written, text.size() - written);
    if (now < 0 && errno == EINTR) {
      continue;
    }
    if (now <= 0) {
      return;
    }
    written += static_cast<std::size_t>(now);
  }
}

#endif

}  // namespace

#if defined(_WIN32)

namespace {

/// Runs `program` in a job of its own. With `channel`, a report pipe is made and named by
/// one more argument; what the child prints goes to `printed`, an inheritable handle, or
/// to this process's standard error when it is null.
ChildEnd RunInJob(const std::wstring& program, std::wstring command_line, unsigned seconds,
                  bool channel, HANDLE printed) {
  const std::string token = NewToken();
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (channel) {
    if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) {
      return NotStarted(LastError("CreatePipe"));
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    command_line += L" " + ChannelArgument(write_end, token);
  }
  HANDLE job = NewJob();
  if (job == nullptr) {
    const ChildEnd end = NotStarted(LastError("CreateJobObjectW"));
    if (channel) {
      ::CloseHandle(read_end);
      ::CloseHandle(write_end);
    }
    return end;
  }
  // By default what the child prints goes to our standard error, where it is seen and
  // joins no report; the report has the pipe to itself.
  HANDLE error_copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(),
                    printed != nullptr ? printed : ::GetStdHandle(STD_ERROR_HANDLE),
                    ::GetCurrentProcess(), &error_copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = error_copy;
  startup.hStdError = error_copy;
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  std::fflush(stderr);
  // Under Wine with many processes starting at once, a start now and then fails with
  // ERROR_INTERNAL_ERROR and the next one works; any other failure is reported at once.
  // Suspended, so that the child is in its job before it can start anything.
  BOOL started = FALSE;
  DWORD start_failure = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    started = ::CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    if (started) {
      break;
    }
    start_failure = ::GetLastError();
    if (start_failure != ERROR_INTERNAL_ERROR || attempt == 3) {
      break;
    }
    ::Sleep(100);
  }
  if (channel) {
    ::CloseHandle(write_end);
  }
  if (error_copy != nullptr) {
    ::CloseHandle(error_copy);
  }
  std::string not_started;
  if (!started) {
    not_started = "cannot start a child process: CreateProcessW failed with error " +
                  std::to_string(start_failure);
  } else if (!::AssignProcessToJobObject(job, process.hProcess)) {
    not_started = "cannot start a child process: " + LastError("AssignProcessToJobObject");
    ::TerminateProcess(process.hProcess, 1);
  }
  if (!not_started.empty()) {
    if (started) {
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
    if (channel) {
      ::CloseHandle(read_end);
    }
    ::CloseHandle(job);
    return NotStarted(not_started);
  }
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);

  // The pipe is read as the child writes, so that a child that writes much never blocks
  // on it; its end is not waited for, since a process the child started may hold it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string received;
  bool open = channel;
  bool ended = false;
  for (;;) {
    const unsigned left = MillisecondsLeft(deadline);
    ended =
        ::WaitForSingleObject(process.hProcess, std::min(left, SliceMilliseconds)) == WAIT_OBJECT_0;
    open = open && ReadWaiting(read_end, &received);
    if (ended || left == 0) {
      break;
    }
  }
  // The child, if its time ran out, and everything it started.
  ::TerminateJobObject(job, 1);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  if (open) {
    ReadWaiting(read_end, &received);
  }
  if (channel) {
    ::CloseHandle(read_end);
  }
  ::CloseHandle(job);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  if (!ended) {
    return TimedOut();
  }
  if (code >= 0xC0000000u) {
    char text[64];
    std::snprintf(text, sizeof(text), "crashed (exception 0x%08lX)",
                  static_cast<unsigned long>(code));
    return Ended(ChildEnd::Kind::Crashed, -1, text, token, received);
  }
  return Ended(ChildEnd::Kind::Exited, static_cast<int>(code),
               "ended with status " + std::to_string(code), token, received);
}

}  // namespace

ChildEnd RunChildProgram(const std::wstring& program, std::wstring command_line, unsigned seconds) {
  return RunInJob(program, std::move(command_line), seconds, true, nullptr);
}

ChildEnd RunChildProgramPrintingTo(const std::wstring& program, std::wstring command_line,
                                   unsigned seconds, const std::wstring& output_file) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = ::CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    return NotStarted(LastError("CreateFileW"));
  }
  ChildEnd end = RunInJob(program, std::move(command_line), seconds, false, output);
  ::CloseHandle(output);
  return end;
}

std::optional<ReportChannel> ReportChannel::Take(const std::string& argument) {
  const std::size_t colon = argument.find(':');
  if (colon == std::string::npos || colon == 0 || argument.size() - colon - 1 != 32) {
    return std::nullopt;
  }
  std::uintptr_t value = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (argument[i] < '0' || argument[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uintptr_t>(argument[i] - '0');
  }
  HANDLE pipe = reinterpret_cast<HANDLE>(value);
  if (::GetFileType(pipe) != FILE_TYPE_PIPE ||
      !::SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0)) {
    return std::nullopt;
  }
  return ReportChannel(pipe, argument.substr(colon + 1));
}

bool ReportChannel::Send(const std::string& report) const {
  const std::string sealed = Seal(token_, report);
  std::size_t written = 0;
  while (written < sealed.size()) {
    DWORD now = 0;
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(sealed.size() - written, 1u << 20));
    if (!::WriteFile(static_cast<HANDLE>(pipe_), sealed.data() + written, chunk, &now, nullptr) ||
        now == 0) {
      return false;
    }
    written += now;
  }
  return true;
}

#else

ChildEnd RunInChild(const std::function<int(std::string* report)>& work, unsigned seconds) {
  const std::string token = NewToken();
  // Closed on exec: a program that the work starts never holds it.
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    return NotStarted(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  const ChildTree tree;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return NotStarted(std::string("cannot start a child process: ") + std::strerror(errno));
  }
  if (child == 0) {
    // A group of its own, which everything the work starts joins and leaves with it.
    ::setpgid(0, 0);
    ::close(channel[0]);
    // What the work prints goes to standard error, never among the parent's lines.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    std::string report;
    int code = 1;
    bool done = false;
    try {
      code = work(&report);
      done = true;
    } catch (...) {
      // Nothing may unwind into the parent's code that the child inherited.
    }
    if (done) {
      WriteAll(channel[1], Seal(token, report));
    }
    ::close(channel[1]);
    std::exit(code);
  }
  ChildTree::Running(child, true);
  // Either side may come first; the group must exist before it can be ended.
  ::setpgid(child, child);
  ::close(channel[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string received;
  bool open = true;
  bool ended = false;
  for (;;) {
    ended = HasEnded(child);
    const unsigned left = MillisecondsLeft(deadline);
    if (ended || left == 0) {
      break;
    }
    ReadFor(channel[0], std::min(left, SliceMilliseconds), &received, &open);
  }
  // The child, if its time ran out, and everything it started.
  ::kill(-child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ChildTree::Running(child, false);
  // And what left the group on the way: it came back to this process.
  tree.EndEscaped();
  // What the child wrote before it ended is in the pipe now.
  pollfd ready{channel[0], POLLIN, 0};
  while (open && ::poll(&ready, 1, 0) > 0) {
    ReadFor(channel[0], 0, &received, &open);
  }
  ::close(channel[0]);
  if (!ended) {
    return TimedOut();
  }
  if (WIFSIGNALED(status)) {
    return Ended(ChildEnd::Kind::Crashed, -1,
                 "crashed with signal " + std::to_string(WTERMSIG(status)) + " (" +
                     ::strsignal(WTERMSIG(status)) + ")",
                 token, received);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return Ended(ChildEnd::Kind::Exited, code, "ended with status " + std::to_string(code), token,
               received);
}

#endif

}  // namespace sim
