// quiran-kernel-check: loads a kernel team's adapter library and runs the kernel checks.
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/module_loader.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#if defined(_WIN32)
#include "platform/windows_api.h"
#include "sim/isolation/child_command_line.h"
#include "sim/isolation/child_process.h"
#include "sim/kernel_check/check_in_child_program.h"

#include <optional>
#else
#include "sim/kernel_check/memory_checker.h"

#include <unistd.h>
#include <climits>
#endif

namespace {

constexpr const char* Usage =
    "usage: quiran-kernel-check --adapter LIB [--only CHECK] [--junit FILE] [--module FILE]\n"
    "                           [--memcheck]\n"
    "       quiran-kernel-check --list\n"
    "\n"
    "Runs the kernel checks against the kernel behind the adapter library LIB, which\n"
    "exports quiran_kernel_check_open_adapter. --memcheck runs each check under valgrind\n"
    "where it is installed (Linux). Exit status: 0 all passed, 1 a check failed, 2 bad\n"
    "usage or an adapter that does not load.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "quiran-kernel-check: %s\n%s", message.c_str(), Usage);
  return 2;
}

#if defined(_WIN32)
LONG WINAPI EndOnFault(EXCEPTION_POINTERS*) {
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

/// Why --memcheck runs without a memory checker here, or empty when valgrind can run.
std::string NoMemoryChecker(std::string* valgrind) {
#if defined(_WIN32)
  static_cast<void>(valgrind);
  return "no memory checker on Windows";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static_cast<void>(valgrind);
  return "this quiran-kernel-check is built with a sanitizer, under which valgrind cannot run "
         "(the sanitizer's own reports still fail a check)";
#else
  *valgrind = kernel_check::FindOnPath("valgrind");
  return valgrind->empty() ? "no memory checker is installed (valgrind is not on PATH)" : "";
#endif
#endif
}

#if !defined(_WIN32)
/// The adapter of a check's process, kept loaded to its end (volatile: the store stays).
sim::LoadedModule* volatile kept_adapter = nullptr;

/// This program's own file, which a check's process runs again under the memory checker.
std::string ThisProgram() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string adapter_path;
  quiran_kernel_check_options options{};
  // Set in the tool's own child process on Windows, which runs one check for its parent.
  std::string report_channel;
  bool memcheck = false;
  std::string report_path;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (argument == "--list") {
      for (std::uint32_t index = 0; quiran_kernel_check_name(index) != nullptr; ++index) {
        std::puts(quiran_kernel_check_name(index));
      }
      return 0;
    } else if (argument == "--adapter" && has_value) {
      adapter_path = argv[++i];
    } else if (argument == "--only" && has_value) {
      options.only = argv[++i];
    } else if (argument == "--junit" && has_value) {
      options.junit_path = argv[++i];
    } else if (argument == "--module" && has_value) {
      options.module_path = argv[++i];
    } else if (argument == "--report-to-parent" && has_value) {
      report_channel = argv[++i];
    } else if (argument == "--memcheck") {
      memcheck = true;
#if !defined(_WIN32)
    } else if (argument == kernel_check::CheckProcessReportOption && has_value) {
      report_path = argv[++i];
#endif
    } else {
      return UsageError("unknown or incomplete argument " + argument);
    }
  }
  if (adapter_path.empty()) {
    return UsageError("no adapter library given");
  }
#if defined(_WIN32)
  // Taken before the adapter is loaded, so that nothing the adapter starts inherits it.
  std::optional<sim::ReportChannel> channel;
  if (!report_channel.empty()) {
    channel = sim::ReportChannel::Take(report_channel);
    if (!channel) {
      std::fprintf(stderr, "quiran-kernel-check: --report-to-parent names no report channel\n");
      return 2;
    }
    // A fault ends this process with the exception's code, which the parent reads; no
    // dialog and no debugger.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(&EndOnFault);
  }
#else
  if (!report_channel.empty()) {
    return UsageError("--report-to-parent is for the tool's own child processes on Windows");
  }
#endif
  std::string error;
  // Loaded for the whole run: every check's kernel lives in it.
  std::unique_ptr<sim::LoadedModule> library = sim::LoadedModule::Open(adapter_path, &error);
  if (library == nullptr) {
    std::fprintf(stderr, "quiran-kernel-check: %s: cannot load the adapter: %s\n",
                 adapter_path.c_str(), error.c_str());
    return 2;
  }
  void* symbol = library->Symbol(QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME);
  if (symbol == nullptr) {
    std::fprintf(stderr, "quiran-kernel-check: %s does not export %s\n", adapter_path.c_str(),
                 QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME);
    return 2;
  }
  quiran_kernel_check_open_function open;
  static_assert(sizeof(open) == sizeof(symbol), "a function pointer fits one word");
  std::memcpy(&open, &symbol, sizeof(open));
#if defined(_WIN32)
  if (channel) {
    return kernel_check::RunCheckForParent(open, options, *channel);
  }
  // Each check in a child process that runs this tool again, with this adapter.
  const std::wstring program = sim::ThisProgram(&error);
  if (program.empty()) {
    std::fprintf(stderr, "quiran-kernel-check: %s\n", error.c_str());
    return 2;
  }
  kernel_check::RunChecksInChildPrograms(program, sim::QuoteArgument(program) + L" --adapter " +
                                                      sim::QuoteArgument(sim::Widen(adapter_path)));
#endif
#if !defined(_WIN32)
  if (!report_path.empty()) {
    // One check's process under the memory checker: the check runs here, and its report
    // goes to the process that started it.
    if (options.only == nullptr || options.module_path == nullptr) {
      return UsageError(std::string(kernel_check::CheckProcessReportOption) +
                        " needs --only and --module");
    }
    std::string report;
    const int status =
        kernel_check::RunCheckInThisProcess(open, options.only, options.module_path, &report);
    std::ofstream(report_path, std::ios::binary) << report;
    // Left loaded: what the adapter's statics still point to stays reachable at exit, and
    // the memory checker names the adapter's own functions.
    kept_adapter = library.release();
    return status;
  }
  kernel_check::MemoryChecker checker;
#endif
  if (memcheck) {
    std::string valgrind;
    const std::string none = NoMemoryChecker(&valgrind);
    if (!none.empty()) {
      std::printf("note: --memcheck: %s; the checks run without one\n", none.c_str());
      std::fflush(stdout);
    }
#if !defined(_WIN32)
    else {
      checker.valgrind = valgrind;
      checker.program = ThisProgram();
      checker.adapter = adapter_path;
      kernel_check::UseMemoryChecker(&checker);
    }
#endif
  }
  return quiran_kernel_check_run(open, &options);
}
