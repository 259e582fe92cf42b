#include "bridge/kernel_message_callback.h"

#include "bridge/quiran_plugin.h"
#include "quiran_bridge/kernel.h"

namespace kd {

std::int32_t ULK_CALL KernelMessageCallback(quiran::KernelObject* receiver,
                                            std::uint32_t message_class, std::uint32_t message_id,
                                            std::uint32_t, std::uint32_t, std::uint32_t,
                                            void* payload, std::uint32_t size) {
  if (size != quiran::StructurePayloadMarker || payload == nullptr) {
    return 0;
  }
  // The kernel's frames are not made for exceptions, and it may be built by another
  // compiler: whatever forwarding raises ends here.
  try {
    auto* bridge =
        static_cast<CQuiranPlugin*>(receiver->GetPointerProperty(quiran::BridgePointerProperty));
    if (bridge != nullptr) {
      bridge->ForwardMessage(message_class, message_id, payload);
    }
  } catch (...) {
  }
  return 0;
}

}  // namespace kd
