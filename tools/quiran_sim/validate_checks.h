// The named checks of `validate`. Each loads the module afresh and builds its own
// simulated kernel and recording host, so that checks never see each other's state.
#pragma once

#include <string>
#include <vector>

namespace quiran_sim {

/// What one check found: no failure when it passed; notes are observations that are
/// no fault (say, a callback's return value where any value is allowed).
struct CheckResult {
  std::string failure;
  std::vector<std::string> notes;
};

struct ValidateCheck {
  const char* name;
  /// One line on what a pass establishes, for `validate --list`.
  const char* establishes;
  /// Runs the check against the module at `module_path`.
  CheckResult (*run)(const std::string& module_path);
};

const std::vector<ValidateCheck>& ValidateChecks();

}  // namespace quiran_sim
