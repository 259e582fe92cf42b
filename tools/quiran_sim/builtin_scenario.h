// The scenario that `run` uses without --scenario: every capability of the bridge in one
// short run, written in the scenario format itself.
#pragma once

#include <string_view>

namespace quiran_sim {

std::string_view BuiltInScenarioText();

}  // namespace quiran_sim
