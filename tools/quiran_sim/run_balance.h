// What a run finds at its end, once the host has released the bridge: whether the kernel
// got back every handler and receiver, and the host every block, text buffer and
// reference, and whether the module may be unloaded. Each imbalance is a problem.
#pragma once

#include "sim/host/host.h"
#include "sim/module_loader.h"
#include "tools/quiran_sim/run_kernel.h"
#include "tools/quiran_sim/run_report.h"

namespace quiran_sim {

/// The handlers removed by the release and left, and the receivers left open.
void BalanceKernel(const RunKernel& kernel, RunSummary& summary);

/// The host allocator, the kernel text buffers, the references on the host's objects and
/// the module's answer to whether it can be unloaded.
void BalanceHost(const sim::Host& host, const sim::LoadedModule& module,
                 const sim::TextFunctionCounts& text, RunSummary& summary);

}  // namespace quiran_sim
