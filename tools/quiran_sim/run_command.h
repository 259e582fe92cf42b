// `quiran-sim run`: reads the scenario (a file, or the built-in one), loads the module and
// runs the scenario in isolation, printing to standard output. fuzz runs its scenarios
// through this too, so that what it finds replays with `run --scenario`.
#pragma once

#include "tools/quiran_sim/command_line.h"

namespace quiran_sim {

/// The exit status of run: 0 the module behaved, 1 it misbehaved, 2 bad input or a
/// failure of quiran-sim's own.
int RunCommand(const Options& options);

}  // namespace quiran_sim
