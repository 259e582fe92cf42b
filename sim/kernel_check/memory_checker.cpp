/*
 * Runs one check as a program of its own under valgrind and merges two sources, the report that
 * program writes and valgrind's log, into one status and one text. RunUnderMemoryChecker leads: it
 * makes a scratch folder for both files, starts the child and waits for it, then reads the files
 * back before the folder goes. MemoryCheckerFindings boils the log down to a sentence, which turns
 * a check that passed into a failed one. The checker in use is a borrowed pointer shared by the
 * whole process.
 */
#include "sim/kernel_check/memory_checker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kernel_check {

namespace {

/// valgrind's status for a run in which it found an error; no check gives it itself.
constexpr int FoundErrorsStatus = 97;

// Not owned and not locked: the object must outlive its use here, and it should be set before
// other threads ask for it.
const MemoryChecker* checker_in_use = nullptr;

// A missing file and an empty one both give an empty string; `present` tells them apart.
std::string ReadWhole(const std::string& path, bool* present = nullptr) {
  std::ifstream file(path, std::ios::binary);
  if (present != nullptr) {
    *present = static_cast<bool>(file);
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/// A folder of its own for one check's log and report, removed with them.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") +
                          "/quiran-kernel-check-memcheck-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (::mkdtemp(name.data()) != nullptr) {
      path_ = name.data();
    }
  }
  ~ScratchFolder() {
    if (path_.empty()) {
      return;
    }
    // rmdir takes only an empty folder, so both files go first. The names must match those
    // RunUnderMemoryChecker asks for; removing one that was never written just fails, unheeded.
    std::remove(File("log").c_str());
    std::remove(File("report").c_str());
    ::rmdir(path_.c_str());
  }
  // A copy would remove the folder while the other object still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool made() const { return !path_.empty(); }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// A log line without valgrind's "==pid== " lead.
std::string WithoutLead(const std::string& line) {
  if (line.compare(0, 2, "==") != 0) {
    return line;
  }
  // The search starts past the opening "==": in "==12== Invalid read" it finds 4, and the text
  // from 7 on is kept. Further indentation stays, which IsFrameLine relies on.
  const std::size_t end = line.find("== ", 2);
  if (end == std::string::npos) {
    // A blank log line is a bare "==12==" with no space behind it; it becomes empty and so ends a
    // paragraph.
    return line.find("==", 2) == line.size() - 2 ? std::string() : line;
  }
  return line.substr(end + 3);
}

/// Where the parenthesised group that ends `text` begins, or npos.
std::size_t ClosingGroupStart(const std::string& text) {
  if (text.empty() || text.back() != ')') {
    return std::string::npos;
  }
  int depth = 0;
  // Counting depth from the end skips inner groups: "f(void (*)(int))" gives 1, the parenthesis
  // that opens the whole parameter list.
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == ')') {
      ++depth;
    } else if (text[i] == '(' && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

struct Frame {
  std::string function;
  std::string location;
};

/// "at 0x4C2E0EF: ns::Convert(unsigned short*) (file.cpp:12)" as its function, without
/// its parameters, and its location.
Frame ParseFrame(const std::string& line) {
  Frame frame;
  std::size_t colon = line.find(": ");
  std::string text = colon == std::string::npos ? line : line.substr(colon + 2);
  const std::size_t location = ClosingGroupStart(text);
  // The space tells a location from a parameter list, which follows its function's name directly.
  // For "f(int) (a.cpp:12)" the group starts at 7, the location is the 8 characters within it, and
  // "f(int)" remains.
  if (location != std::string::npos && location > 0 && text[location - 1] == ' ') {
    frame.location = text.substr(location + 1, text.size() - location - 2);
    text.erase(location - 1);
  }
  // A const member function has this after its parameters; it has to go first, or the text would
  // not end in a parenthesis.
  if (text.size() > 6 && text.compare(text.size() - 6, 6, " const") == 0) {
    text.erase(text.size() - 6);
  }
  const std::size_t parameters = ClosingGroupStart(text);
  // A name that is itself a group, such as "(below main)", starts at 0 and is kept whole.
  if (parameters != std::string::npos && parameters > 0) {
    text.erase(parameters);
  }
  frame.function = text;
  return frame;
}

// Frames of valgrind's own replacements for malloc and its kin, which say nothing about the code
// under check.
bool IsCheckerFrame(const Frame& frame) {
  return frame.location.find("vg_replace_") != std::string::npos ||
         frame.location.find("vgpreload") != std::string::npos;
}

bool IsFrameLine(const std::string& line) {
  std::size_t at = line.find_first_not_of(' ');
  // A frame is indented; a paragraph's heading that starts in the first column does not count.
  return at != std::string::npos && at > 0 &&
         (line.compare(at, 5, "at 0x") == 0 || line.compare(at, 5, "by 0x") == 0);
}

}  // namespace

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return std::string();
  }
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH stands for the current folder.
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat status {};
    // Folders can carry the execute permission too, so access alone would accept one.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

void UseMemoryChecker(const MemoryChecker* checker) {
  checker_in_use = checker;
}

const MemoryChecker* MemoryCheckerInUse() {
  return checker_in_use;
}

std::string MemoryCheckerFindings(const std::string& log) {
  // The log in paragraphs; an error is one whose second line is the first of its calls.
  std::vector<std::vector<std::string>> errors;
  std::vector<std::string> paragraph;
  std::stringstream lines(log);
  std::string line;
  const auto close_paragraph = [&errors, &paragraph] {
    // This drops valgrind's banner and summaries, whose second line is no call.
    if (paragraph.size() >= 2 && IsFrameLine(paragraph[1])) {
      errors.push_back(paragraph);
    }
    paragraph.clear();
  };
  while (std::getline(lines, line)) {
    line = WithoutLead(line);
    if (line.find_first_not_of(' ') == std::string::npos) {
      close_paragraph();
    } else {
      paragraph.push_back(line);
    }
  }
  // The last paragraph may have no blank line after it to close it.
  close_paragraph();
  if (errors.empty()) {
    return std::string();
  }
  const std::vector<std::string>& first = errors.front();
  std::string found = "valgrind found " + std::to_string(errors.size()) +
                      (errors.size() == 1 ? " error" : " errors") + "; the first: " + first[0];
  // The calls of a leak record show where the block was allocated, not where it was lost, so the
  // wording differs.
  const bool leak = first[0].find(" lost in loss record ") != std::string::npos;
  int shown = 0;
  // Stops at the first line that is no call, since a second stack, such as that of the block
  // concerned, may follow it. Skipped frames do not count towards the four.
  for (std::size_t i = 1; i < first.size() && IsFrameLine(first[i]) && shown < 4; ++i) {
    const Frame frame = ParseFrame(first[i]);
    if (IsCheckerFrame(frame)) {
      continue;  // malloc, operator new: the allocation itself
    }
    found += shown == 0 ? (leak ? ", allocated in " : ", in ") : ", called from ";
    found += frame.function;
    ++shown;
  }
  return found;
}

int RunUnderMemoryChecker(const MemoryChecker& checker, const std::string& check,
                          const std::string& module_path, std::string* report) {
  const ScratchFolder scratch;
  if (!scratch.made()) {
    *report = "no folder for the memory checker's log: " + std::string(std::strerror(errno));
    return 1;
  }
  const std::string log_path = scratch.File("log");
  const std::string report_path = scratch.File("report");
  // Only definite leaks count as errors, so memory still reachable at exit fails no check.
  // Children that the program forks stay out of the log.
  std::vector<std::string> arguments = {
      checker.valgrind,
      "--tool=memcheck",
      "--error-exitcode=" + std::to_string(FoundErrorsStatus),
      "--leak-check=full",
      "--show-leak-kinds=definite",
      "--errors-for-leak-kinds=definite",
      "--num-callers=24",
      "--child-silent-after-fork=yes",
      "--log-file=" + log_path,
      checker.program,
      "--adapter",
      checker.adapter,
      "--only",
      check,
      "--module",
      module_path,
      CheckProcessReportOption,
      report_path,
  };
  std::vector<char*> argv;
  // argv points into these strings, so `arguments` must stay unchanged until the spawn has
  // returned.
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno, and does not search PATH.
  const int spawned =
      ::posix_spawn(&child, checker.valgrind.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    *report = "cannot start the memory checker " + checker.valgrind + ": " + std::strerror(spawned);
    return 1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  bool reported = false;
  const std::string inner = ReadWhole(report_path, &reported);
  const std::string log = ReadWhole(log_path);
  const std::string findings = MemoryCheckerFindings(log);
  if (!findings.empty()) {
    std::fprintf(stderr, "quiran-kernel-check: valgrind's log of %s:\n%s", check.c_str(),
                 log.c_str());
    std::fflush(stderr);
  }
  // The notes lead the check's report; what follows them is its reason.
  std::size_t notes_end = 0;
  // Takes whole lines only: "note: a\nbad" gives 8 and leaves "bad" as the reason. A note without
  // its newline counts as reason.
  while (inner.compare(notes_end, 6, "note: ") == 0) {
    const std::size_t end = inner.find('\n', notes_end);
    if (end == std::string::npos) {
      break;
    }
    notes_end = end + 1;
  }
  *report = inner.substr(0, notes_end);
  std::string reason = inner.substr(notes_end);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!reported) {
    reason = WIFSIGNALED(status) ? "under valgrind the check's process ended with signal " +
                                       std::to_string(WTERMSIG(status)) + " before its report"
                                 : "under valgrind the check's process ended with status " +
                                       std::to_string(code) + " before its report";
  } else if (code == 3 && findings.empty()) {
    *report += reason;
    return 3;  // the adapter did not open
  }
  // The check's own reason stays in front, with the findings after it.
  if (!findings.empty()) {
    reason += (reason.empty() ? "" : "; ") + findings;
  } else if (reason.empty() && code != 0) {
    reason = "under valgrind the check's process ended with status " + std::to_string(code);
  }
  *report += reason;
  // The child's status is not passed on: with findings, 97 becomes 1.
  return reason.empty() ? 0 : 1;
}

}  // namespace kernel_check
