// The checks of the objects the module hands out.
#pragma once

#include <string>

namespace quiran_sim {

void Factory(const std::string& path);
void CreateForEachInterface(const std::string& path);
void ReferenceCounts(const std::string& path);

}  // namespace quiran_sim
