// The checks of what the module holds of the host's objects and asks of it over a whole
// run, not only at its end.
#pragma once

#include <string>

namespace quiran_sim {

void SinkRequestsOverARun(const std::string& path);
void AllocatorHeldUntilFree(const std::string& path);

}  // namespace quiran_sim
