// The one place where the tool reaches the simulated kernel's failure switches.
#pragma once

#include "sim/kernel/kernel.h"
#include "tools/quiran_sim/scenario.h"

#include <vector>

namespace quiran_sim {

/// Arms every fault of the scenario on `kernel`, counting calls from now.
void ArmFaults(sim::Kernel& kernel, const std::vector<KernelFault>& faults);

/// Every call of `operation` on `kernel` fails until DisarmFaults.
void FailEveryCall(sim::Kernel& kernel, sim::Operation operation);
/// The N-th call from now fails, and with `and_later` every call after it.
void FailNthCall(sim::Kernel& kernel, sim::Operation operation, std::uint32_t nth,
                 bool and_later = false);
/// AddMessageHandler fails for `message_class`.
void FailRegistration(sim::Kernel& kernel, std::uint32_t message_class);
void DisarmFaults(sim::Kernel& kernel);

}  // namespace quiran_sim
