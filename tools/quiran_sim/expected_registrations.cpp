/*
 * Replays the bridge's kernel calls on paper: each predicted call advances a counter per operation
 * and is compared with the scenario's faults. Create and Subscribe both count through NextFails,
 * so they must predict calls in the same number and order as the bridge makes them, or a counted
 * fault lands on the wrong one. Subscribe predicts nothing until Create has succeeded.
 */
#include "tools/quiran_sim/expected_registrations.h"

#include <cstddef>

namespace quiran_sim {

ExpectedRegistrations::ExpectedRegistrations(const std::vector<KernelFault>& faults) {
  for (const KernelFault& fault : faults) {
    Faults& entry = faults_[static_cast<std::size_t>(fault.operation)];
    if (fault.message_class) {
      entry.classes.insert(*fault.message_class);
    } else if (fault.call == 0) {
      entry.always = true;
    } else {
      entry.call = fault.call;
      entry.and_later = fault.and_later;
    }
  }
}

bool ExpectedRegistrations::NextFails(sim::Operation operation,
                                      std::optional<std::uint32_t> message_class) {
  Faults& entry = faults_[static_cast<std::size_t>(operation)];
  // The count advances whichever kind of fault decides, so a counted fault still refers to the
  // operation's true call number.
  const std::uint32_t call = ++entry.calls;
  const bool counted =
      entry.call != 0 && (call == entry.call || (entry.and_later && call > entry.call));
  const bool for_class = message_class && entry.classes.count(*message_class) != 0;
  return entry.always || counted || for_class;
}

CreationEnd ExpectedRegistrations::Create() {
  if (NextFails(sim::Operation::LoadModule)) {
    return CreationEnd::ModuleRefused;
  }
  if (NextFails(sim::Operation::CreateChildObject)) {
    return CreationEnd::ReceiverRefused;
  }
  if (NextFails(sim::Operation::SetPointerProperty)) {
    return CreationEnd::FirstPropertyRefused;
  }
  // Both property calls share one counter: a fault on call 2 passes the first and refuses this
  // one.
  if (NextFails(sim::Operation::SetPointerProperty)) {
    return CreationEnd::SecondPropertyRefused;
  }
  // Its result does not count.
  NextFails(sim::Operation::FinishObjectCreation);
  created_ = true;
  return CreationEnd::Created;
}

ExpectedSubscribe ExpectedRegistrations::Subscribe(const std::vector<Key>& keys) {
  ExpectedSubscribe expected;
  if (!created_) {
    return expected;
  }
  for (const Key& key : keys) {
    subscribed_.insert({key.message_class, key.message_id});
  }
  // The set is ordered by class first, so its classes come in ascending order.
  for (const auto& [message_class, message_id] : subscribed_) {
    if (registered_.count(message_class) != 0) {
      continue;
    }
    const bool refused = NextFails(sim::Operation::AddMessageHandler, message_class);
    expected.registrations.push_back({message_class, refused});
    // A refused class stays out of registered_ while its keys stay in subscribed_, so the next
    // Subscribe call tries it again.
    if (refused) {
      expected.fails = true;
      break;
    }
    registered_.insert(message_class);
  }
  return expected;
}

}  // namespace quiran_sim
