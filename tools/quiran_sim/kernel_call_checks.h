// The kernel calls of the bridge's creation, of each Subscribe call and of its release,
// compared with what the scenario predicts (ExpectedRegistrations): which operations, in
// which order, on which object and with which arguments. Each host call starts a fresh
// kernel record, so each is compared on its own.
#pragma once

#include "quiran_bridge/base.h"
#include "tools/quiran_sim/expected_registrations.h"
#include "tools/quiran_sim/run_kernel.h"
#include "tools/quiran_sim/run_report.h"

#include <cstddef>

namespace quiran_sim {

class KernelCallChecks {
 public:
  KernelCallChecks(RunKernel& kernel, ExpectedRegistrations& expected, RunSummary& summary)
      : kernel_(kernel), expected_(expected), summary_(summary) {}

  /// Before each host call into the module.
  void Begin() { kernel_.ClearCalls(); }
  /// After CreateInstance returned `result`, with `created` telling whether a bridge came.
  void Created(ulk::Result result, bool created);
  /// After Subscribe call `call` (1-based) returned `result`.
  void Subscribed(std::size_t call, const ExpectedSubscribe& expected, ulk::Result result);
  /// After the bridge's last Release.
  void Released();

 private:
  RunKernel& kernel_;
  ExpectedRegistrations& expected_;
  RunSummary& summary_;
};

}  // namespace quiran_sim
