// Checks of calls into a bridge while another call of it is under way: Subscribe from
// inside OnMessage, and Subscribe calls that overlap.
#pragma once

#include <string>

namespace quiran_sim {

void SubscribeInsideOnMessage(const std::string& path);
void OverlappingSubscribeRefused(const std::string& path);

}  // namespace quiran_sim
