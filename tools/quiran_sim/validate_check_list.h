// The named checks of `validate`. Each loads the module afresh and builds its own
// simulated kernel and recording host, so that checks never see each other's state.
#pragma once

#include "tools/quiran_sim/validate_check_result.h"

#include <string>
#include <vector>

namespace quiran_sim {

struct ValidateCheck {
  const char* name;
  /// One line on what a pass establishes, for `validate --list`.
  const char* establishes;
  /// Runs the check against the module at `module_path`.
  CheckResult (*run)(const std::string& module_path);
};

const std::vector<ValidateCheck>& ValidateChecks();

}  // namespace quiran_sim
