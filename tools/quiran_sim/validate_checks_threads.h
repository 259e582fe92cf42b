// The checks of delivery from several kernel threads.
#pragma once

#include <string>

namespace quiran_sim {

void ConcurrentDelivery(const std::string& path);

}  // namespace quiran_sim
