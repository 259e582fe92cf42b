/* The (message class, message id) pair that names a subscribed kernel message. One
 * definition for both languages: kd::MessageKey in C++, kd_MessageKey in C. */
#ifndef QUIRAN_BRIDGE_MESSAGE_KEY_H
#define QUIRAN_BRIDGE_MESSAGE_KEY_H

#include "quiran_bridge/base.h"

#ifdef __cplusplus
// kd: the names of this module and the Quiran side it bridges; ulk is the framework's.
namespace kd {
#endif

typedef struct ULK_SHARED_NAME(kd, MessageKey) {
  uint32_t message_class;
  uint32_t message_id;
} ULK_SHARED_NAME(kd, MessageKey);

#ifdef __cplusplus
/// Ordered by class, then id, both unsigned.
constexpr bool operator<(const MessageKey& a, const MessageKey& b) {
  return a.message_class != b.message_class ? a.message_class < b.message_class
                                            : a.message_id < b.message_id;
}
constexpr bool operator==(const MessageKey& a, const MessageKey& b) {
  return a.message_class == b.message_class && a.message_id == b.message_id;
}
constexpr bool operator!=(const MessageKey& a, const MessageKey& b) {
  return !(a == b);
}
}  // namespace kd
typedef kd::MessageKey kd_MessageKey;
#endif

ULK_STATIC_ASSERT(sizeof(kd_MessageKey) == 8, "MessageKey is 8 bytes");

#endif /* QUIRAN_BRIDGE_MESSAGE_KEY_H */
