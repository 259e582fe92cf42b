// The end-to-end check's second half: the built-in scenario and every example scenario run
// on the adapter's kernel by the run engine of `quiran-sim run --kernel-adapter`, so that
// both give one verdict.
#pragma once

#include "sim/kernel_check/check_support.h"
#include "sim/module_loader.h"

namespace kernel_check {

/// Fails with the first scenario whose run found a problem, naming the scenario.
void RunScenarios(const CheckContext& context, const sim::LoadedModule& module);

}  // namespace kernel_check
