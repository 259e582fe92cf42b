#include "tools/quiran_sim/expected_outcome.h"

namespace quiran_sim {

void ExpectedOutcome::Expect(MessageOutcome& outcome, const ScenarioMessage& message,
                             const sim::Kernel& kernel, const quiran::KernelObject* receiver) {
  outcome.delivered = false;
  if (receiver == nullptr) {
    outcome.reason = DropReason::NoBridge;
  } else if (!kernel.state(receiver).HasHandler(message.message_class)) {
    outcome.reason = DropReason::ClassNotRegistered;
  } else if (!message.structure) {
    outcome.reason = DropReason::NotAStructure;
  } else if (subscribed_.count({message.message_class, message.message_id}) == 0) {
    outcome.reason = DropReason::NotSubscribed;
  } else if (!sink_present_) {
    outcome.reason = sink_found_ ? DropReason::SinkGone : DropReason::NoSinkYet;
  } else {
    sink_found_ = true;
    outcome.delivered = true;
  }
}

}  // namespace quiran_sim
