// Builds the kernel structure object of a scenario message.
#pragma once

#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "tools/quiran_sim/scenario.h"

namespace quiran_sim {

sim::StructureBuilder BuildPayload(const ScenarioMessage& message);

/// Registers every structure type of the scenario with `kernel`.
void RegisterTypes(sim::Kernel& kernel, const std::vector<StructureType>& types);

}  // namespace quiran_sim
