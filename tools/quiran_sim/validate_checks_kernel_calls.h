// The checks of the kernel calls a bridge makes.
#pragma once

#include <string>

namespace quiran_sim {

void InitKernelCalls(const std::string& path);
void SubscribeKernelCalls(const std::string& path);
void OneRegistrationPerClass(const std::string& path);
void ReleaseKernelCalls(const std::string& path);
void NonStructurePayloadsDropped(const std::string& path);

}  // namespace quiran_sim
