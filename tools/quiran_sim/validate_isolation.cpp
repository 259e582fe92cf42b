#include "tools/quiran_sim/validate_isolation.h"

#include "sim/isolation/child_process.h"

#include <sstream>
#include <string>

#if defined(_WIN32)
#include "platform/windows_api.h"
#include "sim/isolation/child_command_line.h"
#include "sim/module_loader.h"
#endif

namespace quiran_sim {

namespace {

// Each line of a report starts so.
constexpr char NoteLine[] = "quiran-sim check note: ";
constexpr char PassLine[] = "quiran-sim check passed";
constexpr char FailLine[] = "quiran-sim check failed: ";

// A line break inside a note or reason would split it, and a second half that reads like a verdict
// line would count as one.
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

/// The result for a child that ended so: its report's, if it sent one.
CheckResult Judge(const sim::ChildEnd& end, unsigned seconds) {
  if (end.kind == sim::ChildEnd::Kind::NotStarted) {
    return {end.how, {}};
  }
  if (end.kind == sim::ChildEnd::Kind::TimedOut) {
    return {NoAnswer(seconds), {}};
  }
  const std::string& how = end.how;
  CheckResult result;
  if (!end.reported) {
    result.failure = "the check's process " + how + " before its report";
  } else if (!DecodeReport(end.report, &result)) {
    result.failure = "the check's process sent a report without a verdict";
  } else if (result.failure.empty() &&
             !(end.kind == sim::ChildEnd::Kind::Exited && end.code == 0)) {
    result.failure = "the check reported a pass, but its process then " + how +
                     " (a sanitizer report on standard error, if any, says why)";
  }
  return result;
}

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
    // PassLine is compared whole, so a carriage return left at the end would hide the pass.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (StartsWith(line, NoteLine)) {
      result->notes.push_back(line.substr(sizeof(NoteLine) - 1));
    } else if (line == PassLine) {
      // The last verdict line wins, so a pass clears a failure read before it.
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

/// A child process running `quiran-sim validate --only NAME --report-to-parent CHANNEL`.
CheckResult RunCheckIsolated(const ValidateCheck& check, const std::string& module_path,
                             unsigned seconds) {
  std::string error;
  const std::wstring program = sim::ThisProgram(&error);
  if (program.empty()) {
    return {error, {}};
  }
  // The runner adds the channel, the value of --report-to-parent, last.
  const std::wstring command_line = sim::QuoteArgument(program) + L" validate --only " +
                                    sim::QuoteArgument(sim::Widen(check.name)) + L" --module " +
                                    sim::QuoteArgument(sim::Widen(module_path)) +
                                    L" --report-to-parent";
  return Judge(sim::RunChildProgram(program, command_line, seconds), seconds);
}

#else

/// A forked child runs the check and reports it.
CheckResult RunCheckIsolated(const ValidateCheck& check, const std::string& module_path,
                             unsigned seconds) {
  const auto work = [&check, &module_path](std::string* report) {
    *report = EncodeReport(check.run(module_path));
    return 0;
  };
  return Judge(sim::RunInChild(work, seconds), seconds);
}

#endif

}  // namespace quiran_sim
