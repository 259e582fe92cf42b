// Runs a piece of work in a child process of its own, so that a crash, a hang or an early
// exit ends that child alone. The child reports explicitly, through a pipe or its standard
// output; the parent waits at most a given time and tells how the child ended.
#pragma once

#include <functional>
#include <string>

namespace sim {

struct ChildEnd {
  enum class Kind {
    NotStarted,  ///< `how` says why: no pipe, no process
    TimedOut,    ///< killed once the time was up
    Crashed,     ///< by a signal, or a Windows exception
    Exited,      ///< with `code`
  };
  Kind kind = Kind::NotStarted;
  int code = -1;
  /// What the child sent before it ended.
  std::string report;
  /// How it ended, for a reason: "ended with status 1", "crashed with signal 11 (...)".
  std::string how;
};

#if defined(_WIN32)
/// Starts `program` with `command_line` (its first argument being the program), reads its
/// standard output as the report and passes its standard error through.
ChildEnd RunChildProgram(const std::wstring& program, std::wstring command_line, unsigned seconds);
#else
/// Forks a child that runs `work`, sends the report `work` fills in and leaves with the
/// status `work` returns, through exit() so that a sanitizer's report at exit still counts.
ChildEnd RunInChild(const std::function<int(std::string* report)>& work, unsigned seconds);
#endif

}  // namespace sim
