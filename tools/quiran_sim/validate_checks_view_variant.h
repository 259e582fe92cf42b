// The checks of reads into a variant that already holds a value.
#pragma once

#include <string>

namespace quiran_sim {

void FailedReadLeavesVariant(const std::string& path);
void ReadOverValue(const std::string& path);

}  // namespace quiran_sim
