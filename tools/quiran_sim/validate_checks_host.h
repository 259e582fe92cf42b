// The checks of what a host may hand the module.
#pragma once

#include <string>

namespace quiran_sim {

void AllocatorPerRequest(const std::string& path);
void NullPath(const std::string& path);
void NullArguments(const std::string& path);

}  // namespace quiran_sim
