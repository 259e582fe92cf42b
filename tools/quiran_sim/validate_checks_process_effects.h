// Checks of what the module leaves in its process besides its objects: no threads, and
// nothing written anywhere a log would go.
#pragma once

#include <string>

namespace quiran_sim {

void NoThreadsStarted(const std::string& path);
void NothingLogged(const std::string& path);

}  // namespace quiran_sim
