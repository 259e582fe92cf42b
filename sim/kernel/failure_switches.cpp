/*
 * Decides for each call of a kernel operation whether it must fail, from three sources: an always
 * flag, a set of message classes and a counted failure. The first two sit in switches_ under
 * mutex_, while the counted ones are reached without that lock. ShouldFail is to be asked once per
 * call, because asking counts the call.
 */
#include "sim/kernel/failure_switches.h"

#include <stdexcept>

namespace sim {

void FailureSwitches::FailAlways(Operation operation) {
  MutexLock lock(mutex_);
  switches_[static_cast<std::size_t>(operation)].always = true;
}

ulk::platform::FailureSwitch& FailureSwitches::Counted(Operation operation) {
  return counted_[static_cast<std::size_t>(operation)];
}

void FailureSwitches::FailForClass(Operation operation, std::uint32_t message_class) {
  if (operation != Operation::AddMessageHandler && operation != Operation::RemoveMessageHandler) {
    throw std::invalid_argument("only the handler operations take a message class");
  }
  MutexLock lock(mutex_);
  switches_[static_cast<std::size_t>(operation)].classes.insert(message_class);
}

void FailureSwitches::StopFailing(Operation operation) {
  Counted(operation).Arm(0);
  MutexLock lock(mutex_);
  switches_[static_cast<std::size_t>(operation)] = Switch();
}

void FailureSwitches::StopFailingAll() {
  for (ulk::platform::FailureSwitch& counted : counted_) {
    counted.Arm(0);
  }
  MutexLock lock(mutex_);
  switches_.fill(Switch());
}

bool FailureSwitches::ShouldFail(Operation operation, std::optional<std::uint32_t> message_class) {
  // Asked first and whatever the other switches say, so that the call is counted even when it
  // fails for another reason.
  const bool counted = Counted(operation).NextFails();
  MutexLock lock(mutex_);
  const Switch& entry = switches_[static_cast<std::size_t>(operation)];
  const bool for_class = message_class.has_value() && entry.classes.count(*message_class) != 0;
  return entry.always || counted || for_class;
}

}  // namespace sim
