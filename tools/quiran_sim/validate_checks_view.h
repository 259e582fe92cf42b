// The checks of how the view reads a message.
#pragma once

#include <string>

namespace quiran_sim {

void DeliveryOfEveryTypeCode(const std::string& path);
void NestedThroughDeclaredType(const std::string& path);
void NestedThroughOwnTypeId(const std::string& path);
void PathLastComponent(const std::string& path);
void PathBreakOff(const std::string& path);
void PathTrailingDot(const std::string& path);
void PathEmptyComponents(const std::string& path);

}  // namespace quiran_sim
