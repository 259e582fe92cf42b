#include "tools/quiran_sim/expected_outcome.h"

namespace quiran_sim {

std::uint32_t ExpectedOutcome::Expect(MessageOutcome& outcome, const ScenarioMessage& message,
                                      bool bridge) {
  outcome.delivered = false;
  const Key key{message.message_class, message.message_id};
  if (!bridge) {
    outcome.reason = DropReason::NoBridge;
  } else if (!registrations_.Registered(message.message_class)) {
    outcome.reason = DropReason::ClassNotRegistered;
  } else if (!message.structure) {
    outcome.reason = DropReason::NotAStructure;
  } else if (!registrations_.Subscribed(key)) {
    outcome.reason = DropReason::NotSubscribed;
  } else if (sink_found_) {
    // Obtained without a probe; gone, it is not obtained.
    outcome.delivered = sink_present_;
    outcome.reason = DropReason::SinkGone;
    return 1;
  } else if (!sink_present_) {
    outcome.reason = DropReason::NoSinkYet;
    return 1;
  } else {
    // The probe that finds it, then the request that obtains it.
    sink_found_ = true;
    outcome.delivered = true;
    return 2;
  }
  return 0;
}

}  // namespace quiran_sim
