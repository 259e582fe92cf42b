/*
 * Makes the host's calls that fall between messages and keeps the expected outcome in step with
 * them. Start settles the sink before the first message; Apply then takes rising sequence numbers,
 * changing the sink first and making the Subscribe calls after. Due tests the same conditions as
 * Apply and changes nothing.
 */
#include "tools/quiran_sim/host_events.h"

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "tools/quiran_sim/activity.h"

#include <string>
#include <vector>

namespace quiran_sim {

void HostEvents::Start() {
  expected_.SetSinkPresent(scenario_.sink.appears_before <= 1);
  if (!expected_.sink_present()) {
    host_.locator.Unregister(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
  }
}

void HostEvents::Apply(std::uint64_t sequence) {
  if (sequence == scenario_.sink.leaves_before) {
    host_.locator.Unregister(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
    expected_.SetSinkPresent(false);
    output_.SinkChanged(false, sequence);
  }
  // An appearance before message 1 is left to Start, so the sink is not registered a second time
  // here.
  if (sequence == scenario_.sink.appears_before && sequence > 1) {
    host_.locator.Register(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId,
                           static_cast<kd::IQuiranMessageSink*>(&host_.sink));
    expected_.SetSinkPresent(true);
    output_.SinkChanged(true, sequence);
  }
  // The list has to be in order of `before`, as next_call_ stops at the first call not due now.
  // With calls before 1, 1 and 3, Apply(1) takes two, Apply(2) none and Apply(3) the last.
  for (; next_call_ < scenario_.subscriptions.size() &&
         scenario_.subscriptions[next_call_].before == sequence;
       ++next_call_) {
    const SubscribeCall& call = scenario_.subscriptions[next_call_];
    // The call is passed over, not kept for later: next_call_ still moves on.
    if (bridge_ == nullptr) {
      continue;
    }
    std::vector<kd::MessageKey> keys;
    for (const Key& key : call.keys) {
      keys.push_back({key.message_class, key.message_id});
    }
    // Worked out before the real call, so the expectation cannot depend on the bridge's answer.
    const ExpectedSubscribe expected = expected_.registrations().Subscribe(call.keys);
    kernel_calls_.Begin();
    EnterSubscribe(static_cast<std::uint32_t>(next_call_ + 1));
    const ulk::Result result =
        bridge_->Subscribe(static_cast<std::uint32_t>(keys.size()), keys.data());
    EnterPhase(Phase::Idle);
    ++summary_.subscribe_calls;
    if (ulk::Failed(result)) {
      ++summary_.subscribe_failures;
    }
    kernel_calls_.Subscribed(next_call_ + 1, expected, result);
    output_.Subscribed(next_call_ + 1, call, result);
  }
}

bool HostEvents::Due(std::uint64_t sequence) const {
  return sequence == scenario_.sink.leaves_before ||
         (sequence == scenario_.sink.appears_before && sequence > 1) ||
         (next_call_ < scenario_.subscriptions.size() &&
          scenario_.subscriptions[next_call_].before == sequence);
}

}  // namespace quiran_sim
