// The function that kernel threads call for each message delivered to a bridge's
// receiver.
#pragma once

#include "quiran_bridge/kernel.h"

namespace kd {

/// Keeps structure payloads only, finds the bridge through the receiver's
/// BridgePointerProperty and forwards the message. Always returns 0; nothing thrown
/// while forwarding reaches the kernel.
std::int32_t ULK_CALL KernelMessageCallback(quiran::KernelObject* receiver,
                                            std::uint32_t message_class, std::uint32_t message_id,
                                            std::uint32_t, std::uint32_t, std::uint32_t,
                                            void* payload, std::uint32_t size);

}  // namespace kd
