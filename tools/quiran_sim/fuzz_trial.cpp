#include "tools/quiran_sim/fuzz_trial.h"

#include "sim/isolation/child_process.h"

#include <cstdio>
#include <sstream>

#include <fstream>

#if defined(_WIN32)
#include "sim/isolation/child_command_line.h"
#include "sim/module_loader.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <vector>
#endif

namespace quiran_sim::fuzz {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

/// The line of run's output that says first what went wrong.
std::string FirstProblem(const std::string& output, const std::string& otherwise) {
  std::istringstream lines(output);
  std::string line;
  bool in_problems = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (StartsWith(line, "the module ") || StartsWith(line, "the process ended")) {
      return line;  // a crash, or an end of the process, closes the output
    }
    if (in_problems && StartsWith(line, "  ")) {
      return line.substr(2);
    }
    in_problems = line == "problems";
  }
  return otherwise;
}

TrialResult Judge(const sim::ChildEnd& end, unsigned seconds) {
  TrialResult result;
  switch (end.kind) {
    case sim::ChildEnd::Kind::NotStarted:
      result.verdict = TrialResult::Verdict::Refused;
      result.problem = end.how;
      return result;
    case sim::ChildEnd::Kind::TimedOut:
      result.verdict = TrialResult::Verdict::Differs;
      result.problem = "the run did not end within " + std::to_string(seconds) + " s";
      return result;
    case sim::ChildEnd::Kind::Crashed:
      result.verdict = TrialResult::Verdict::Differs;
      result.problem = FirstProblem(end.report, "the run's process " + end.how);
      return result;
    case sim::ChildEnd::Kind::Exited:
      break;
  }
  if (end.code == 0) {
    return result;
  }
  if (end.code == 2) {
    result.verdict = TrialResult::Verdict::Refused;
    std::string said = end.report;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
      said.pop_back();
    }
    result.problem = said.empty() ? "run ended with status 2" : said;
    return result;
  }
  result.verdict = TrialResult::Verdict::Differs;
  result.problem = FirstProblem(end.report, "the run's process " + end.how);
  return result;
}

/// What run printed into `output_file`, which goes away.
std::string TakeOutput(const std::string& output_file) {
  std::string text;
  {
    std::ifstream output(output_file, std::ios::binary);
    std::ostringstream contents;
    contents << output.rdbuf();
    text = contents.str();
  }
  std::remove(output_file.c_str());
  return text;
}

}  // namespace

#if defined(_WIN32)

TrialResult RunTrial(const std::string& scenario_file, const std::string& module_path,
                     unsigned seconds) {
  std::string error;
  const std::wstring program = sim::ThisProgram(&error);
  if (program.empty()) {
    TrialResult refused;
    refused.verdict = TrialResult::Verdict::Refused;
    refused.problem = error;
    return refused;
  }
  std::wstring command_line = sim::QuoteArgument(program) + L" run --quiet --scenario " +
                              sim::QuoteArgument(sim::Widen(scenario_file));
  if (!module_path.empty()) {
    command_line += L" --module " + sim::QuoteArgument(sim::Widen(module_path));
  }
  // What run prints is its answer: it goes to a file, read back once run has ended.
  const std::string output_file = scenario_file + ".out";
  sim::ChildEnd end =
      sim::RunChildProgramPrintingTo(program, command_line, seconds, sim::Widen(output_file));
  end.report += TakeOutput(output_file);
  return Judge(end, seconds);
}

#else

TrialResult RunTrial(const std::string& scenario_file, const std::string& module_path,
                     unsigned seconds) {
  // A program of its own, not a fork that goes on in this one: run forks its own child,
  // and the sanitizers' leak check does not hold in the child of a child.
  const std::string output_file = scenario_file + ".out";
  const auto work = [&](std::string* report) {
    char program[4096];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof(program) - 1);
    if (length <= 0) {
      *report = "quiran-sim: cannot find this program to run the scenario";
      return 2;
    }
    program[length] = '\0';
    const int output = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0) {
      *report = "quiran-sim: cannot write " + output_file;
      return 2;
    }
    std::vector<std::string> arguments = {program, "run", "--quiet", "--scenario", scenario_file};
    if (!module_path.empty()) {
      arguments.insert(arguments.end(), {"--module", module_path});
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::close(output);
    ::execv(program, argv.data());
    return 2;  // what run prints is in the output file, and this is no run
  };
  sim::ChildEnd end = sim::RunInChild(work, seconds);
  end.report += TakeOutput(output_file);
  return Judge(end, seconds);
}

#endif

}  // namespace quiran_sim::fuzz
