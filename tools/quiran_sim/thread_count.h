// How many threads this process has now, as the system lists them.
#pragma once

#include <cstddef>

namespace quiran_sim {

/// 0 when the system cannot say.
std::size_t ThreadsOfThisProcess();

}  // namespace quiran_sim
