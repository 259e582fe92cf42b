// The entry point: runs each named check in isolation, reports it, and tallies the run.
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
#else
#include "sim/isolation/child_process.h"
#endif

namespace kernel_check {

namespace {

/// A check still running after this long has hung in the kernel.
constexpr unsigned CheckTimeLimitSeconds = 120;

/// Runs one check against an open adapter; empty when it passed. `*kernel_busy` tells
/// whether the kernel may still be using what the check handed it.
std::string RunOpen(const Check& check, const quiran_kernel_check_adapter& adapter,
                    const std::string& module_path, bool* kernel_busy) {
  const Adapter checked(adapter);
  const CheckContext context{checked, module_path};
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

#if defined(_WIN32)

const char* running_check = nullptr;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "quiran-kernel-check: crashed in check %s (exception 0x%08lX)\n",
               running_check != nullptr ? running_check : "(none)",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  std::fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;
}

/// One process under Windows, with one adapter for the run: each check must leave the
/// kernel usable for the next, and a crash ends the run naming its check.
class Isolation {
 public:
  Isolation(quiran_kernel_check_open_function open, std::string module_path)
      : module_path_(std::move(module_path)) {
    const std::int32_t result = open(&adapter_);
    if (result < 0) {
      throw AdapterUnusable{OpenFailure(result)};
    }
    ::SetUnhandledExceptionFilter(&ReportCrash);
  }
  ~Isolation() {
    // A kernel still busy with a check's objects could not be ended safely.
    if (adapter_.close != nullptr && !kernel_busy_) {
      adapter_.close(adapter_.context);
    }
  }

  std::string Run(const Check& check) {
    running_check = check.name;
    bool busy = false;
    std::string reason = RunOpen(check, adapter_, module_path_, &busy);
    kernel_busy_ = kernel_busy_ || busy;
    running_check = nullptr;
    return reason;
  }

 private:
  std::string module_path_;
  quiran_kernel_check_adapter adapter_{};
  bool kernel_busy_ = false;
};

#else

/// The child's exit status when the adapter did not open.
constexpr int AdapterDidNotOpen = 3;

/// Each check in a child process of its own, with an adapter opened there: a crash, a
/// hang or a sanitizer report fails that check alone, and no check sees what another
/// left behind in the kernel.
class Isolation {
 public:
  Isolation(quiran_kernel_check_open_function open, std::string module_path)
      : open_(open), module_path_(std::move(module_path)) {}

  std::string Run(const Check& check) {
    const auto work = [this, &check](std::string* reason) {
      quiran_kernel_check_adapter adapter{};
      const std::int32_t opened = open_(&adapter);
      if (opened < 0) {
        *reason = OpenFailure(opened);
        return AdapterDidNotOpen;
      }
      bool busy = false;
      *reason = RunOpen(check, adapter, module_path_, &busy);
      if (adapter.close != nullptr && !busy) {
        adapter.close(adapter.context);
      }
      return reason->empty() ? 0 : 1;
    };
    sim::ChildEnd end = sim::RunInChild(work, CheckTimeLimitSeconds);
    switch (end.kind) {
      case sim::ChildEnd::Kind::NotStarted:
        return end.how;
      case sim::ChildEnd::Kind::TimedOut:
        return "did not finish within " + std::to_string(CheckTimeLimitSeconds) +
               " s: a kernel operation or a delivery hangs";
      case sim::ChildEnd::Kind::Crashed:
        return end.how;
      case sim::ChildEnd::Kind::Exited:
        break;
    }
    if (end.code == AdapterDidNotOpen) {
      throw AdapterUnusable{end.report};
    }
    if (end.code == 0 && end.report.empty()) {
      return std::string();
    }
    if (end.report.empty()) {
      return "the check's process ended with status " + std::to_string(end.code) +
             " (a sanitizer report on standard error, if any, says why)";
    }
    return end.report;
  }

 private:
  quiran_kernel_check_open_function open_;
  std::string module_path_;
};

#endif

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
  try {
    Isolation isolation(open, module_path);
    for (const Check* check : chosen) {
      const auto start = std::chrono::steady_clock::now();
      Outcome outcome;
      outcome.check = check->name;
      outcome.reason = isolation.Run(*check);
      outcome.passed = outcome.reason.empty();
      outcome.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (outcome.passed) {
        std::printf("PASS %s\n", check->name);
      } else {
        std::printf("FAIL %s: %s\n", check->name, outcome.reason.c_str());
      }
      std::fflush(stdout);
      if (options.on_result != nullptr) {
        options.on_result(options.result_context, check->name, outcome.passed ? 1 : 0,
                          outcome.reason.c_str());
      }
      outcomes.push_back(std::move(outcome));
    }
  } catch (const AdapterUnusable& unusable) {
    std::fprintf(stderr, "quiran-kernel-check: %s\n", unusable.reason.c_str());
    return 2;
  }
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

}  // namespace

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
