// The named checks of `validate`. Each loads the module afresh and builds its own
// simulated kernel and recording host, so that checks never see each other's state.
#pragma once

#include <string>
#include <vector>

namespace quiran_sim {

struct ValidateCheck {
  const char* name;
  /// Runs the check against the module at `module_path`; empty when it passed, else why not.
  std::string (*run)(const std::string& module_path);
};

const std::vector<ValidateCheck>& ValidateChecks();

}  // namespace quiran_sim
