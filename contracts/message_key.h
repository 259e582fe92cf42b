// The (message class, message id) pair that names a subscribed kernel message.
#pragma once

#include <cstdint>

namespace kd {

struct MessageKey {
  std::uint32_t message_class;
  std::uint32_t message_id;
};
static_assert(sizeof(MessageKey) == 8, "MessageKey crosses the host boundary");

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
