// The host's calls between messages: its Subscribe calls and its sink service coming and
// going, each made just before the message it is due before.
#pragma once

#include "quiran_bridge/quiran_service.h"
#include "sim/host/host.h"
#include "tools/quiran_sim/expected_outcome.h"
#include "tools/quiran_sim/kernel_call_checks.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/scenario.h"

#include <cstddef>
#include <cstdint>

namespace quiran_sim {

class HostEvents {
 public:
  HostEvents(const Scenario& scenario, sim::Host& host, Output& output, RunSummary& summary,
             ExpectedOutcome& expected, KernelCallChecks& kernel_calls)
      : scenario_(scenario),
        host_(host),
        output_(output),
        summary_(summary),
        expected_(expected),
        kernel_calls_(kernel_calls) {}

  /// Before the bridge is created: the sink service is there only if it appears before
  /// the first message.
  void Start();
  /// The bridge that the Subscribe calls go to; without one they are not made.
  void set_bridge(kd::IQuiranService* bridge) { bridge_ = bridge; }
  /// Makes every call due before message `sequence` (published + 1: after the last).
  void Apply(std::uint64_t sequence);
  /// Whether a call is due before message `sequence`.
  bool Due(std::uint64_t sequence) const;

 private:
  const Scenario& scenario_;
  sim::Host& host_;
  Output& output_;
  RunSummary& summary_;
  ExpectedOutcome& expected_;
  KernelCallChecks& kernel_calls_;
  kd::IQuiranService* bridge_ = nullptr;
  std::size_t next_call_ = 0;
};

}  // namespace quiran_sim
