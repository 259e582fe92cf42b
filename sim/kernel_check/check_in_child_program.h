// Windows: the command's checks each in a child process that runs the command again for
// that one check, since a process cannot be forked there.
#pragma once

#if defined(_WIN32)

#include "sim/isolation/child_process.h"
#include "sim/kernel_check/quiran_kernel_check.h"

#include <string>

namespace kernel_check {

/// From now on, each check of a run goes to a child process that runs `command_line` (its
/// first argument `program`, and one that names the adapter) followed by
/// `--module PATH --only CHECK --report-to-parent CHANNEL`.
void RunChecksInChildPrograms(std::wstring program, std::wstring command_line);

/// The child's side: runs the check that `options.only` names, with an adapter that `open`
/// opens in this process and the module at `options.module_path`, and sends its report
/// through `channel`; the status for this process to end with.
int RunCheckForParent(quiran_kernel_check_open_function open,
                      const quiran_kernel_check_options& options,
                      const sim::ReportChannel& channel);

}  // namespace kernel_check

#endif
