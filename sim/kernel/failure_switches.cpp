#include "sim/kernel/failure_switches.h"

#include <stdexcept>

namespace sim {

void FailureSwitches::FailAlways(Operation operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_[static_cast<std::size_t>(operation)].always = true;
}

void FailureSwitches::FailNthCall(Operation operation, std::uint32_t nth, bool and_later) {
  std::lock_guard<std::mutex> lock(mutex_);
  Switch& entry = switches_[static_cast<std::size_t>(operation)];
  entry.nth = nth;
  entry.and_later = and_later;
  entry.calls_since_armed = 0;
}

void FailureSwitches::FailForClass(Operation operation, std::uint32_t message_class) {
  if (operation != Operation::AddMessageHandler && operation != Operation::RemoveMessageHandler) {
    throw std::invalid_argument("only the handler operations take a message class");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  switches_[static_cast<std::size_t>(operation)].classes.insert(message_class);
}

void FailureSwitches::StopFailing(Operation operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_[static_cast<std::size_t>(operation)] = Switch();
}

void FailureSwitches::StopFailingAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_.fill(Switch());
}

bool FailureSwitches::ShouldFail(Operation operation, std::optional<std::uint32_t> message_class) {
  std::lock_guard<std::mutex> lock(mutex_);
  Switch& entry = switches_[static_cast<std::size_t>(operation)];
  const std::uint32_t call = ++entry.calls_since_armed;
  const bool counted =
      entry.nth != 0 && (call == entry.nth || (entry.and_later && call > entry.nth));
  const bool for_class = message_class.has_value() && entry.classes.count(*message_class) != 0;
  return entry.always || counted || for_class;
}

}  // namespace sim
