// The checks of a kernel's refused or unresolved text functions.
#pragma once

#include <string>

namespace quiran_sim {

void RefusedTextConversion(const std::string& path);
void UnresolvedTextFunction(const std::string& path);

}  // namespace quiran_sim
