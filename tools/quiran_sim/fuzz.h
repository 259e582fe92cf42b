// `quiran-sim fuzz`: runs scenarios made at random against the module, each as
// `run --scenario` runs it, until one shows a difference or the time is up; shrinks that
// one, writes it as a scenario file and prints the line that replays it (docs/fuzz.md).
#pragma once

#include "tools/quiran_sim/command_line.h"

namespace quiran_sim {

/// 0 nothing found in the time, 1 a difference found (its file written), 2 bad usage or
/// a failure of quiran-sim's own.
int Fuzz(const Options& options);

}  // namespace quiran_sim
