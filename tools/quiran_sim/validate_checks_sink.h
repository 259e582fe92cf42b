// The checks of a sink that fails the bridge.
#pragma once

#include <string>

namespace quiran_sim {

void SinkExceptionContained(const std::string& path);
void SinkGoneAfterFound(const std::string& path);

}  // namespace quiran_sim
