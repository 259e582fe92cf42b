// The checks of the module as a library: its exports and its unloading.
#pragma once

#include <string>

namespace quiran_sim {

void Exports(const std::string& path);
void ReleaseAndUnload(const std::string& path);

}  // namespace quiran_sim
