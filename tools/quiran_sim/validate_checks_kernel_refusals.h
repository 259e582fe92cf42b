// The checks of what a bridge does when the kernel refuses a call, and once it stops
// refusing.
#pragma once

#include <string>

namespace quiran_sim {

void FinishResultIgnored(const std::string& path);
void RefusedRegistrationRetried(const std::string& path);

}  // namespace quiran_sim
