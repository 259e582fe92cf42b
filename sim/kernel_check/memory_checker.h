// `quiran-kernel-check --memcheck`: each check's process runs the check again, in a
// program of its own under valgrind's memcheck, so that memory the kernel loses (a
// FreeKernelMemory that frees nothing) or misuses fails the check it happened in. Linux
// only; the internal side of the command, not of the C interface.
#pragma once

#include "sim/kernel_check/quiran_kernel_check.h"

#include <string>

namespace kernel_check {

/// How a check's process runs its check under the memory checker.
struct MemoryChecker {
  std::string valgrind;  ///< the memory checker's program
  std::string program;   ///< this program, run again for the one check
  std::string adapter;   ///< the adapter library that it loads
};

/// The option that runs one check in the calling process and writes its report (its
/// notes, then the reason it failed, if it did) to the file that follows it.
constexpr const char* CheckProcessReportOption = "--check-process-report";

/// The program named `name` in a folder of PATH, or empty when there is none.
std::string FindOnPath(const std::string& name);

/// From now on each check of a run goes through `checker`; null: as before, a check's
/// process runs it itself.
void UseMemoryChecker(const MemoryChecker* checker);
/// The memory checker set by UseMemoryChecker, or null.
const MemoryChecker* MemoryCheckerInUse();

/// Runs `check` under the memory checker, with `module_path` for the end-to-end check:
/// the check's status (0 passed, 1 failed, 3 the adapter did not open) and in `report`
/// its notes, then its reason, or what the memory checker found when the check itself
/// passed. The memory checker's whole log goes to standard error when it found anything.
int RunUnderMemoryChecker(const MemoryChecker& checker, const std::string& check,
                          const std::string& module_path, std::string* report);

/// What the memory checker's log `log` names: empty when it found nothing, else its
/// count of errors and the first of them with the calls that led there.
std::string MemoryCheckerFindings(const std::string& log);

/// Runs the check named `check` in this process, with an adapter that `open` opens: its
/// status as RunUnderMemoryChecker gives it, and in `report` its notes and its reason.
int RunCheckInThisProcess(quiran_kernel_check_open_function open, const std::string& check,
                          const std::string& module_path, std::string* report);

}  // namespace kernel_check
