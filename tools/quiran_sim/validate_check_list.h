// The named checks of `validate`. Each loads the module afresh and builds its own
// simulated kernel and recording host, so that checks never see each other's state.
#pragma once

#include "tools/quiran_sim/validate_check_result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quiran_sim {

/// Whether a check holds a module to what every module of this contract must do, or to
/// what this project's module promises beyond it.
enum class CheckLevel : std::uint8_t { Contract, Hardening };

/// "contract" or "hardening", as the command line and the reports spell it.
const char* LevelName(CheckLevel level);

struct ValidateCheck {
  const char* name;
  CheckLevel level;
  /// The ids of the rules that a pass shows kept: the anchors of docs/*.md that state them.
  std::vector<const char*> rules;
  /// One line on what a pass establishes, for `validate --list`.
  const char* establishes;
  /// Runs the check against the module at `module_path`.
  CheckResult (*run)(const std::string& module_path);
};

const std::vector<ValidateCheck>& ValidateChecks();

}  // namespace quiran_sim
