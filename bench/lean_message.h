// The message that the benchmarks deliver: a structure of four int32 fields, of which
// the lean sink reads the second and the third, sent as one subscribed key.
#pragma once

#include "bench/lean_kernel.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/message_key.h"

#include <cstdint>
#include <cstring>

namespace bench::lean_message {

constexpr std::uint32_t MessageType = 100;
constexpr kd::MessageKey SentKey{5, 50};

inline const quiran::FieldDescriptor fields[] = {
    {quiran::FieldType::Int32, "id", 0, lean_kernel::HeaderBytes + 0, 4, {}},
    {quiran::FieldType::Int32, "seq", 0, lean_kernel::HeaderBytes + 4, 4, {}},
    {quiran::FieldType::Int32, "count", 0, lean_kernel::HeaderBytes + 8, 4, {}},
    {quiran::FieldType::Int32, "flags", 0, lean_kernel::HeaderBytes + 12, 4, {}},
    {0, nullptr, quiran::FieldTableEnd, 0, 0, {}},
};

/// A structure object of MessageType holding 1, 2, 3, 4; on lines of its own, so that
/// messages of different threads share none.
struct alignas(64) Message {
  Message() {
    lean_kernel::Kernel::InitObject(bytes, MessageType);
    const std::int32_t values[] = {1, 2, 3, 4};
    std::memcpy(bytes + lean_kernel::HeaderBytes, values, sizeof(values));
  }
  void* payload() { return bytes; }
  quiran::StructureObject* structure() { return reinterpret_cast<quiran::StructureObject*>(bytes); }
  alignas(8) unsigned char bytes[lean_kernel::HeaderBytes + 16];
};

}  // namespace bench::lean_message
