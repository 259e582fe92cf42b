// Runs a scenario against a loaded module: a simulated kernel and a recording host, the
// bridge created through the module's factory, the Subscribe calls, sink changes and
// messages in sequence order, then the release and the balance of everything.
#pragma once

#include "sim/module_loader.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/scenario.h"

namespace quiran_sim {

/// Reports to `output` as it goes; the summary's problems say whether the module behaved.
RunSummary RunScenario(const Scenario& scenario, const sim::LoadedModule& module, Output& output);

}  // namespace quiran_sim
