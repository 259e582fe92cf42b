// Runs a piece of work in a child process of its own, so that a crash, a hang or an early
// exit ends that child alone. The child reports explicitly, sealed with a token made for
// that one run, through a pipe of its own; what the work prints goes to standard error.
// The verdict comes from the child itself, its report and how it ended: whatever it
// started is ended with it, at its time limit or when it ends, and cannot hold the parent.
#pragma once

#include <functional>
#include <optional>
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
  /// Whether the child's sealed report arrived whole; a child that ended without it,
  /// whatever its status, did not report.
  bool reported = false;
  /// What the child reported; empty when it did not.
  std::string report;
  /// How it ended, for a reason: "ended with status 1", "crashed with signal 11 (...)".
  std::string how;
};

#if defined(_WIN32)
/// Starts `program` with `command_line` (its first argument being the program) and one
/// more argument that names the report channel, which the child hands to
/// ReportChannel::Take. The child's standard output and error are this process's
/// standard error; the child and every process it starts run in a job that ends with it.
ChildEnd RunChildProgram(const std::wstring& program, std::wstring command_line, unsigned seconds);

/// Starts `program` as RunChildProgram does, in a job that ends with it, but with no report
/// channel: what it prints goes to `output_file`, made anew, for a caller whose answer is
/// the child's printed output and its status (quiran-sim fuzz running `run`).
ChildEnd RunChildProgramPrintingTo(const std::wstring& program, std::wstring command_line,
                                   unsigned seconds, const std::wstring& output_file);

/// The child's side of the report channel that RunChildProgram named.
class ReportChannel {
 public:
  /// Takes the channel `argument` names and keeps it from every process that this one
  /// starts; empty when `argument` names none.
  static std::optional<ReportChannel> Take(const std::string& argument);
  /// Sends `report`, sealed; false when it could not be written whole.
  bool Send(const std::string& report) const;

 private:
  ReportChannel(void* pipe, std::string token) : pipe_(pipe), token_(std::move(token)) {}
  void* pipe_;
  std::string token_;
};
#else
/// Forks a child, in a process group of its own, that runs `work`, sends the report
/// `work` fills in and leaves with the status `work` returns, through exit() so that a
/// sanitizer's report at exit still counts. A `work` that throws sends no report. While
/// it runs this process is a child subreaper: what leaves the child's group comes back
/// here as its parent ends, and is ended and reaped with the group; children that this
/// process had before, or that another run started, are left alone.
ChildEnd RunInChild(const std::function<int(std::string* report)>& work, unsigned seconds);
#endif

}  // namespace sim
