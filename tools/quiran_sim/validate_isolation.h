// Runs one check of validate in a child process of its own, so that a crash, a hang or a
// module that ends the process fails that check alone. A check passes only on the
// child's explicit report of its pass.
#pragma once

#include "tools/quiran_sim/validate_check_list.h"

#include <string>

namespace quiran_sim {

/// The check's result as the parent saw it: the child's report, or why there was none.
CheckResult RunCheckIsolated(const ValidateCheck& check, const std::string& module_path,
                             unsigned seconds);

/// The lines a child sends its parent for `result`: the notes, then the verdict last.
std::string EncodeReport(const CheckResult& result);

/// Reads the result that the lines of a child's report say; false when they hold no
/// verdict.
bool DecodeReport(const std::string& text, CheckResult* result);

}  // namespace quiran_sim
