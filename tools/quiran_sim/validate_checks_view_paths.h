// The check of paths through nested structures of both kinds, at every depth.
#pragma once

#include <string>

namespace quiran_sim {

void PathDepthAndOffsets(const std::string& path);

}  // namespace quiran_sim
