// What the module must do with each message, from what the run has set up before it: the
// bridge's receiver and the kernel's handlers on it, the keys subscribed, and whether the
// sink is there and has been found before.
#pragma once

#include "sim/kernel/kernel.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/scenario.h"

#include <cstdint>
#include <set>
#include <utility>

namespace quiran_sim {

class ExpectedOutcome {
 public:
  /// A Subscribe call of the host named `key`.
  void Subscribed(const Key& key) { subscribed_.insert({key.message_class, key.message_id}); }
  void SetSinkPresent(bool present) { sink_present_ = present; }
  bool sink_present() const { return sink_present_; }

  /// Fills in whether `message` must reach the sink, and if not why not, when the kernel
  /// delivers it to `receiver` (null: no bridge).
  void Expect(MessageOutcome& outcome, const ScenarioMessage& message, const sim::Kernel& kernel,
              const quiran::KernelObject* receiver);

 private:
  std::set<std::pair<std::uint32_t, std::uint32_t>> subscribed_;
  bool sink_present_ = true;
  /// The module finds the sink once; a sink gone after that is another reason.
  bool sink_found_ = false;
};

}  // namespace quiran_sim
