// A kernel team's kernel behind its kernel-check adapter, as a run's kernel. The module gets
// a root that stands in front of the kernel's own: it records every call, injects the
// scenario's faults (a failing call does not reach the kernel) and counts the text buffers,
// and the receivers it hands out stand in front of the kernel's in the same way.
#pragma once

#include "tools/quiran_sim/run_kernel.h"

#include <memory>
#include <string>

namespace quiran_sim {

/// Loads the adapter library at `path` and opens its kernel; null with `*error` saying why.
/// One at a time per process: the module keeps the text functions it resolved.
std::unique_ptr<RunKernel> OpenAdapterRunKernel(const std::string& path, std::string* error);

}  // namespace quiran_sim
