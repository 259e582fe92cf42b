/*
 * Turns each scenario fault into a setting on the kernel's failures() object, choosing per class,
 * every call or counted call from the fields that the fault fills in.
 */
#include "tools/quiran_sim/fault_injection.h"

namespace quiran_sim {

void ArmFaults(sim::Kernel& kernel, const std::vector<KernelFault>& faults) {
  for (const KernelFault& fault : faults) {
    // The class wins over the call number, and FailRegistration applies it to AddMessageHandler
    // whatever operation the fault names.
    if (fault.message_class) {
      FailRegistration(kernel, *fault.message_class);
    } else if (fault.call == 0) {
      FailEveryCall(kernel, fault.operation);
    } else {
      FailNthCall(kernel, fault.operation, fault.call, fault.and_later);
    }
  }
}

void FailEveryCall(sim::Kernel& kernel, sim::Operation operation) {
  kernel.failures().FailAlways(operation);
}

void FailNthCall(sim::Kernel& kernel, sim::Operation operation, std::uint32_t nth, bool and_later) {
  kernel.failures().Counted(operation).Arm(static_cast<std::int32_t>(nth), and_later);
}

void FailRegistration(sim::Kernel& kernel, std::uint32_t message_class) {
  kernel.failures().FailForClass(sim::Operation::AddMessageHandler, message_class);
}

void DisarmFaults(sim::Kernel& kernel) {
  kernel.failures().StopFailingAll();
}

}  // namespace quiran_sim
