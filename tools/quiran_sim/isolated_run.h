// Runs a scenario so that a module that crashes it still leaves a result: every line
// printed before the crash, then one line naming what the module was doing, and exit
// status 1. On Linux the run is a child process that the parent watches; on Windows a
// crash handler writes the line.
#pragma once

#include <functional>

namespace quiran_sim {

/// `body` returns the run's exit status; `json` prints the crash line as a JSON event.
int RunScenarioIsolated(const std::function<int()>& body, bool json);

}  // namespace quiran_sim
