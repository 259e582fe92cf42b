// Runs a scenario against a loaded module: a simulated kernel and a recording host, the
// bridge created through the module's factory, the Subscribe calls, sink changes and
// messages in sequence order, then the release and the balance of everything.
#pragma once

#include "sim/module_loader.h"
#include "tools/quiran_sim/run_kernel.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/scenario.h"

#include <stdexcept>

namespace quiran_sim {

/// A failure of quiran-sim itself during a run, never the module's; running out of memory
/// stays std::bad_alloc.
class ToolFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reports to `output` as it goes; the summary's problems say whether the module behaved.
/// A failure of the tool's own, std::bad_alloc or ToolFailure, ends the run once the host
/// has released the bridge.
RunSummary RunScenario(const Scenario& scenario, const sim::LoadedModule& module, Output& output);
/// The same on `kernel`, which is fresh: nothing has run on it yet.
RunSummary RunScenario(const Scenario& scenario, const sim::LoadedModule& module, Output& output,
                       RunKernel& kernel);

}  // namespace quiran_sim
