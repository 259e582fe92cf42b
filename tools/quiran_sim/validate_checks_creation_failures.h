// The checks of a creation that cannot make a bridge.
#pragma once

#include <string>

namespace quiran_sim {

void CreateWithoutHostServices(const std::string& path);
void CreationFailuresLeaveNothing(const std::string& path);

}  // namespace quiran_sim
