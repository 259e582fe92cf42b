// What the module must do with each message, worked out from the scenario alone: the
// classes the bridge has registered and the keys subscribed so far (ExpectedRegistrations),
// and whether the sink is there and has been found before.
#pragma once

#include "tools/quiran_sim/expected_registrations.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/scenario.h"

#include <cstdint>

namespace quiran_sim {

class ExpectedOutcome {
 public:
  explicit ExpectedOutcome(const Scenario& scenario) : registrations_(scenario.faults) {}

  ExpectedRegistrations& registrations() { return registrations_; }
  void SetSinkPresent(bool present) { sink_present_ = present; }
  bool sink_present() const { return sink_present_; }

  /// Fills in whether `message` must reach the sink, and if not why not, when the kernel
  /// delivers it to the bridge's receiver (`bridge` false: there is none). Returns how many
  /// times the module must ask the locator for the sink meanwhile: each subscribed message
  /// probes until a probe first finds it, and obtains it after that.
  std::uint32_t Expect(MessageOutcome& outcome, const ScenarioMessage& message, bool bridge);

 private:
  ExpectedRegistrations registrations_;
  bool sink_present_ = true;
  /// The module finds the sink once; a sink gone after that is another reason.
  bool sink_found_ = false;
};

}  // namespace quiran_sim
