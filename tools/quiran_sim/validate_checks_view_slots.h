// The check of the view's operations other than GetValue.
#pragma once

#include <string>

namespace quiran_sim {

void ViewSlots(const std::string& path);

}  // namespace quiran_sim
