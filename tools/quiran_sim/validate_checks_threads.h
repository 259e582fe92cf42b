// The checks of delivery from several kernel threads, and of creation and counting from
// several host threads.
#pragma once

#include <string>

namespace quiran_sim {

void ConcurrentDelivery(const std::string& path);
void ConcurrentCreation(const std::string& path);

}  // namespace quiran_sim
