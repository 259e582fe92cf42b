// `validate`: a fixed list of named checks of a module build.
#pragma once

#include "tools/quiran_sim/command_line.h"

namespace quiran_sim {

/// Prints PASS/FAIL per check and a tally; 0 when all pass, 1 when one fails, 2 for
/// bad input.
int Validate(const Options& options);

}  // namespace quiran_sim
