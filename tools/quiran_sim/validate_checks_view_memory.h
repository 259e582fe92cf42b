// The checks of the memory that the module takes itself: where the view's texts and
// bytes come from, the path that costs nothing, and every allocation failing in turn.
#pragma once

#include <string>

namespace quiran_sim {

void HeapBuffers(const std::string& path);
void PathWithoutMemory(const std::string& path);
void OutOfMemory(const std::string& path);

}  // namespace quiran_sim
