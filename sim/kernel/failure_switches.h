// Switches that make kernel operations fail, so that tests reach the module's failure
// paths. A failing operation returns a negative code and has no effect.
#pragma once

#include "platform/seams/failure_switch.h"
#include "sim/kernel/annotated_mutex.h"
#include "sim/kernel/call_record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>

namespace sim {

class FailureSwitches {
 public:
  /// Every call of `operation` fails until the switch is cleared.
  void FailAlways(Operation operation);
  /// The counted failure of `operation`: arm it to fail its N-th call from now.
  ulk::platform::FailureSwitch& Counted(Operation operation);
  /// Calls of AddMessageHandler or RemoveMessageHandler for `message_class` fail; any
  /// other operation is refused with std::invalid_argument.
  void FailForClass(Operation operation, std::uint32_t message_class);
  void StopFailing(Operation operation);
  void StopFailingAll();

  /// Counts one call of `operation` and tells whether it must fail. `message_class` is
  /// given for the two handler operations only.
  bool ShouldFail(Operation operation, std::optional<std::uint32_t> message_class = std::nullopt);

 private:
  struct Switch {
    bool always = false;
    std::set<std::uint32_t> classes;
  };

  Mutex mutex_;
  std::array<Switch, OperationCount> switches_ ULK_GUARDED_BY(mutex_);
  std::array<ulk::platform::FailureSwitch, OperationCount> counted_;
};

}  // namespace sim
