// The entry point: runs each named check in isolation, reports it, and tallies the run.
#include "sim/isolation/child_process.h"
#include "sim/kernel_check/check_in_child_program.h"
#include "sim/kernel_check/check_support.h"
#include "sim/kernel_check/delivery_recorder.h"
#include "sim/kernel_check/junit_report.h"
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/module_loader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "platform/windows_api.h"
#include "sim/isolation/child_command_line.h"
#include "sim/module_loader.h"
#else
#include "sim/kernel_check/memory_checker.h"
#endif

namespace kernel_check {

namespace {

/// A check still running after this long has hung in the kernel.
constexpr unsigned CheckTimeLimitSeconds = 120;
#if !defined(_WIN32)
/// The same under the memory checker, which runs a program some 20 to 50 times slower.
constexpr unsigned MemoryCheckedTimeLimitSeconds = 1200;
#endif

/// Runs one check against an open adapter; empty when it passed. `*kernel_busy` tells
/// whether the kernel may still be using what the check handed it. `shared_kernel`: the
/// other checks of the run use this kernel too.
std::string RunOpen(const Check& check, const quiran_kernel_check_adapter& adapter,
                    const std::string& module_path, bool shared_kernel, bool* kernel_busy) {
  const Adapter checked(adapter);
  const CheckContext context{checked, module_path, shared_kernel};
  DeliveryRecorder::Instance().Reset();
  *kernel_busy = false;
  try {
    check.run(context);
    return std::string();
  } catch (const Unmet& unmet) {
    *kernel_busy = unmet.kernel_busy;
    return unmet.reason;
  } catch (const std::exception& error) {
    return std::string("the check stopped with an exception: ") + error.what();
  } catch (...) {
    return "the check stopped with an exception";
  }
}

std::string OpenFailure(std::int32_t result) {
  return "the adapter did not open: " + ResultText(result);
}

/// The adapter did not open: the run stops, as for bad input.
struct AdapterUnusable {
  std::string reason;
};

/// What the run has done so far, for a run that ends early.
struct RunSoFar {
  const quiran_kernel_check_options& options;
  const std::vector<Outcome>& outcomes;
  std::size_t chosen;
};

/// Prints one outcome and tells the caller of it.
void Report(const Outcome& outcome, const quiran_kernel_check_options& options) {
  if (outcome.passed) {
    std::printf("PASS %s\n", outcome.check.c_str());
  } else {
    std::printf("FAIL %s: %s\n", outcome.check.c_str(), outcome.reason.c_str());
  }
  std::fflush(stdout);
  if (options.on_result != nullptr) {
    options.on_result(options.result_context, outcome.check.c_str(), outcome.passed ? 1 : 0,
                      outcome.reason.c_str());
  }
}

/// Prints the tally and writes the JUnit report; the run's exit status.
int Finish(const std::vector<Outcome>& outcomes, const quiran_kernel_check_options& options) {
  std::size_t failed = 0;
  for (const Outcome& outcome : outcomes) {
    failed += outcome.passed ? 0 : 1;
  }
  std::printf("%zu %s: %zu passed, %zu failed\n", outcomes.size(),
              outcomes.size() == 1 ? "check" : "checks", outcomes.size() - failed, failed);
  std::fflush(stdout);
  if (options.junit_path != nullptr && !WriteJunitReport(options.junit_path, outcomes)) {
    std::fprintf(stderr, "quiran-kernel-check: cannot write the report %s\n", options.junit_path);
    return 2;
  }
  return failed == 0 ? 0 : 1;
}

/// The child's exit status when the adapter did not open.
constexpr int AdapterDidNotOpen = 3;

/// The child's side: the check with an adapter opened in this process; its status, and
/// in `report` the notes, a line each, then the reason it failed.
int RunInThisProcess(quiran_kernel_check_open_function open, const Check& check,
                     const std::string& module_path, std::string* report) {
  KeepNotes();
  std::string reason;
  int status = 0;
  quiran_kernel_check_adapter adapter{};
  const std::int32_t opened = open(&adapter);
  if (opened < 0) {
    reason = OpenFailure(opened);
    status = AdapterDidNotOpen;
  } else {
    bool busy = false;
    reason = RunOpen(check, adapter, module_path, false, &busy);
    if (adapter.close != nullptr && !busy) {
      adapter.close(adapter.context);
    }
    status = reason.empty() ? 0 : 1;
  }
  *report = TakeNotes() + reason;
  return status;
}

/// Prints the notes that lead `report` and gives what follows them.
std::string PrintNotes(const std::string& report) {
  std::size_t at = 0;
  while (report.compare(at, 6, "note: ") == 0) {
    const std::size_t end = report.find('\n', at);
    if (end == std::string::npos) {
      break;
    }
    std::fwrite(report.data() + at, 1, end + 1 - at, stdout);
    at = end + 1;
  }
  std::fflush(stdout);
  return report.substr(at);
}

/// The check's outcome from how its child process ended, within `limit` seconds: empty
/// when it passed. A check passes only on its child's report.
std::string Judge(const sim::ChildEnd& end, unsigned limit) {
  std::string reason = PrintNotes(end.report);
  switch (end.kind) {
    case sim::ChildEnd::Kind::NotStarted:
      return end.how;
    case sim::ChildEnd::Kind::TimedOut:
      return "did not finish within " + std::to_string(limit) +
             " s: a kernel operation or a delivery hangs";
    case sim::ChildEnd::Kind::Crashed:
      return end.how;
    case sim::ChildEnd::Kind::Exited:
      break;
  }
  if (!end.reported) {
    return "the check's process " + end.how + " before its report";
  }
  if (end.code == AdapterDidNotOpen) {
    throw AdapterUnusable{reason};
  }
  if (end.code != 0 && reason.empty()) {
    return "the check's process ended with status " + std::to_string(end.code) +
           " (a sanitizer report on standard error, if any, says why)";
  }
  return reason;
}

#if defined(_WIN32)

/// The command line that runs a check in a child process; empty while the checks run in
/// the calling process.
struct ChildProgram {
  std::wstring program;
  std::wstring command_line;
};
ChildProgram child_program;

/// Each check in a child process of its own, which runs the command again for that check
/// alone, in a job that ends everything it started: a crash, a hang, an ExitProcess or a
/// TerminateProcess fails that check alone, and no check sees what another left behind in
/// the kernel.
class ChildIsolation {
 public:
  ChildIsolation(quiran_kernel_check_open_function, std::string module_path, const RunSoFar&)
      : module_path_(std::move(module_path)) {}

  std::string Run(const Check& check) {
    // The runner adds the channel, the value of --report-to-parent, last.
    const std::wstring command_line =
        child_program.command_line + L" --module " + sim::QuoteArgument(sim::Widen(module_path_)) +
        L" --only " + sim::QuoteArgument(sim::Widen(check.name)) + L" --report-to-parent";
    return Judge(sim::RunChildProgram(child_program.program, command_line, CheckTimeLimitSeconds),
                 CheckTimeLimitSeconds);
  }

 private:
  std::string module_path_;
};

#else

/// Each check in a child process of its own, with an adapter opened there: a crash, a
/// hang, an exit or a sanitizer report fails that check alone, and no check sees what
/// another left behind in the kernel.
class ChildIsolation {
 public:
  ChildIsolation(quiran_kernel_check_open_function open, std::string module_path, const RunSoFar&)
      : open_(open), module_path_(std::move(module_path)) {}

  std::string Run(const Check& check) {
    const MemoryChecker* checker = MemoryCheckerInUse();
    const auto work = [this, &check, checker](std::string* report) {
      if (checker != nullptr) {
        return RunUnderMemoryChecker(*checker, check.name, module_path_, report);
      }
      return RunInThisProcess(open_, check, module_path_, report);
    };
    const unsigned limit =
        checker != nullptr ? MemoryCheckedTimeLimitSeconds : CheckTimeLimitSeconds;
    return Judge(sim::RunInChild(work, limit), limit);
  }

 private:
  quiran_kernel_check_open_function open_;
  std::string module_path_;
};

#endif

#if defined(_WIN32)

/// The run under way in this process, with the check it is in, if any.
struct RunUnderWay {
  const RunSoFar* run = nullptr;
  const Check* check = nullptr;
  std::chrono::steady_clock::time_point check_started;
};
RunUnderWay under_way;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "quiran-kernel-check: crashed in check %s (exception 0x%08lX)\n",
               under_way.check != nullptr ? under_way.check->name : "(none)",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  std::fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;
}

/// At exit: an adapter or a kernel that called exit() during the run ended the one
/// process of all checks. The check it was in fails, the run is tallied and ends with
/// status 1, whatever status exit() was given.
void FinishRunEndedByExit() {
  if (under_way.run == nullptr) {
    return;
  }
  const RunSoFar& run = *under_way.run;
  under_way.run = nullptr;
  std::vector<Outcome> outcomes = run.outcomes;
  if (under_way.check != nullptr) {
    Outcome outcome;
    outcome.check = under_way.check->name;
    outcome.reason =
        "the process ended during the check, before its report (exit called in the adapter "
        "or the kernel)";
    const std::size_t not_run = run.chosen - outcomes.size() - 1;
    if (not_run > 0) {
      outcome.reason += "; the " + std::to_string(not_run) + " check" + (not_run == 1 ? "" : "s") +
                        " after it did not run";
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - under_way.check_started)
            .count();
    Report(outcome, run.options);
    outcomes.push_back(std::move(outcome));
  } else {
    std::fprintf(stderr,
                 "quiran-kernel-check: the process ended outside the checks (exit called in "
                 "the adapter's open or close)\n");
  }
  Finish(outcomes, run.options);
  std::fflush(stdout);
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), 1);
}

/// On Windows, for a program that runs the checks itself: one process, with one adapter
/// for the run. Each check must leave the kernel usable for the next; a crash ends the run
/// naming its check, and an exit() ends it with that check failed and the tally.
class InProcessIsolation {
 public:
  InProcessIsolation(quiran_kernel_check_open_function open, std::string module_path,
                     const RunSoFar& run)
      : module_path_(std::move(module_path)) {
    static const bool registered = std::atexit(&FinishRunEndedByExit) == 0;
    static_cast<void>(registered);
    under_way.run = &run;
    const std::int32_t result = open(&adapter_);
    if (result < 0) {
      under_way.run = nullptr;
      throw AdapterUnusable{OpenFailure(result)};
    }
    ::SetUnhandledExceptionFilter(&ReportCrash);
  }
  ~InProcessIsolation() {
    // A kernel still busy with a check's objects could not be ended safely.
    if (adapter_.close != nullptr && !kernel_busy_) {
      adapter_.close(adapter_.context);
    }
    under_way.run = nullptr;
  }
  InProcessIsolation(const InProcessIsolation&) = delete;
  InProcessIsolation& operator=(const InProcessIsolation&) = delete;

  std::string Run(const Check& check) {
    under_way.check = &check;
    under_way.check_started = std::chrono::steady_clock::now();
    bool busy = false;
    std::string reason = RunOpen(check, adapter_, module_path_, true, &busy);
    kernel_busy_ = kernel_busy_ || busy;
    under_way.check = nullptr;
    return reason;
  }

 private:
  std::string module_path_;
  quiran_kernel_check_adapter adapter_{};
  bool kernel_busy_ = false;
};

#endif

/// Runs each chosen check in `isolation`, reporting each outcome.
template <typename Isolation>
void RunEach(Isolation& isolation, const std::vector<const Check*>& chosen,
             const quiran_kernel_check_options& options, std::vector<Outcome>* outcomes) {
  for (const Check* check : chosen) {
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome;
    outcome.check = check->name;
    outcome.reason = isolation.Run(*check);
    outcome.passed = outcome.reason.empty();
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(outcome, options);
    outcomes->push_back(std::move(outcome));
  }
}

int Run(quiran_kernel_check_open_function open, const quiran_kernel_check_options& options) {
  const std::vector<Check>& checks = Checks();
  std::vector<const Check*> chosen;
  for (const Check& check : checks) {
    if (options.only == nullptr || std::string(options.only) == check.name) {
      chosen.push_back(&check);
    }
  }
  if (chosen.empty() || open == nullptr) {
    std::string names;
    for (const Check& check : checks) {
      names += std::string(names.empty() ? "" : ", ") + check.name;
    }
    std::fprintf(stderr, "quiran-kernel-check: %s; the checks are %s\n",
                 open == nullptr
                     ? "no adapter"
                     : ("no check is named \"" + std::string(options.only) + "\"").c_str(),
                 names.c_str());
    return 2;
  }
  const std::string module_path = options.module_path != nullptr
                                      ? options.module_path
                                      : sim::DefaultModulePath("quiran_bridge");
  std::vector<Outcome> outcomes;
  const RunSoFar so_far{options, outcomes, chosen.size()};
  try {
#if defined(_WIN32)
    if (child_program.program.empty()) {
      InProcessIsolation isolation(open, module_path, so_far);
      RunEach(isolation, chosen, options, &outcomes);
    } else {
      ChildIsolation isolation(open, module_path, so_far);
      RunEach(isolation, chosen, options, &outcomes);
    }
#else
    ChildIsolation isolation(open, module_path, so_far);
    RunEach(isolation, chosen, options, &outcomes);
#endif
  } catch (const AdapterUnusable& unusable) {
    std::fprintf(stderr, "quiran-kernel-check: %s\n", unusable.reason.c_str());
    return 2;
  }
  return Finish(outcomes, options);
}

}  // namespace

#if defined(_WIN32)

void RunChecksInChildPrograms(std::wstring program, std::wstring command_line) {
  child_program = ChildProgram{std::move(program), std::move(command_line)};
}

int RunCheckForParent(quiran_kernel_check_open_function open,
                      const quiran_kernel_check_options& options,
                      const sim::ReportChannel& channel) {
  const Check* chosen = nullptr;
  for (const Check& check : Checks()) {
    if (options.only != nullptr && std::string(options.only) == check.name) {
      chosen = &check;
    }
  }
  if (chosen == nullptr || open == nullptr || options.module_path == nullptr) {
    std::fprintf(stderr,
                 "quiran-kernel-check: --report-to-parent needs --only CHECK and "
                 "--module FILE\n");
    return 2;
  }
  SetOpenFunction(open);
  std::string report;
  const int status = RunInThisProcess(open, *chosen, options.module_path, &report);
  std::fflush(stdout);
  return channel.Send(report) ? status : 1;
}

#endif

#if !defined(_WIN32)
int RunCheckInThisProcess(quiran_kernel_check_open_function open, const std::string& check,
                          const std::string& module_path, std::string* report) {
  SetOpenFunction(open);
  for (const Check& named : Checks()) {
    if (check == named.name) {
      return RunInThisProcess(open, named, module_path, report);
    }
  }
  *report = "no check is named \"" + check + "\"";
  return 1;
}

#endif

}  // namespace kernel_check

extern "C" {

int quiran_kernel_check_run(quiran_kernel_check_open_function open,
                            const quiran_kernel_check_options* options) {
  const quiran_kernel_check_options none{};
  kernel_check::SetOpenFunction(open);
  try {
    return kernel_check::Run(open, options != nullptr ? *options : none);
  } catch (...) {
    std::fprintf(stderr, "quiran-kernel-check: out of memory\n");
    return 2;
  }
}

const char* quiran_kernel_check_name(uint32_t index) {
  const std::vector<kernel_check::Check>& checks = kernel_check::Checks();
  return index < checks.size() ? checks[index].name : nullptr;
}

}  // extern "C"
