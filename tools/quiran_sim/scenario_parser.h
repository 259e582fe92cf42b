// Reads a scenario from JSON text. Pure: no module, kernel or file is touched, so any
// bytes may be fed to it (a fuzz target does).
#pragma once

#include "tools/quiran_sim/scenario.h"

#include <optional>
#include <string>
#include <string_view>

namespace quiran_sim {

struct ParseResult {
  std::optional<Scenario> scenario;
  /// One line naming `source_name` and what is wrong; empty on success.
  std::string error;
};

/// Checks every key and value, and lays the structure types out for this target.
ParseResult ParseScenario(std::string_view text, const std::string& source_name);

}  // namespace quiran_sim
