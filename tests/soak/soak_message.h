// The message that the soak's kernel threads publish: its lane and sequence number come
// first in the table, since the view compares names entry by entry and every message
// reads them; a text, a byte run and two nested objects follow, one reporting its own
// type and one named by the entry's type code.
#pragma once

#include "quiran_bridge/kernel.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace soak {

constexpr std::uint32_t MessageType = 300;
constexpr std::uint32_t InnerType = 301;
constexpr std::uint32_t DeclaredType = 302;

constexpr std::uint32_t LaneOffset = 8;
constexpr std::uint32_t SequenceOffset = 12;
constexpr std::uint32_t TextOffset = 16;
constexpr std::uint32_t BytesOffset = 32;
constexpr std::uint32_t BytesSize = 12;
constexpr std::uint32_t InnerOffset = 48;
constexpr std::uint32_t InnerCountOffset = 8;  // within the inner object
constexpr std::uint32_t DeclaredOffset = 64;
constexpr std::uint32_t MessageSize = 72;

constexpr std::int32_t InnerCountValue = 77;
constexpr std::uint16_t DeclaredValue = 0xC0DE;
/// Longer than the string's inline buffer: every read of it takes heap blocks.
constexpr std::u16string_view TextValue = u"soak message text, long enough";

inline std::vector<std::uint8_t> BytesValue() {
  std::vector<std::uint8_t> bytes(BytesSize);
  for (std::uint32_t i = 0; i < BytesSize; ++i) {
    bytes[i] = static_cast<std::uint8_t>(0xF0u - i * 3u);
  }
  return bytes;
}

inline void RegisterMessageTypes(sim::Kernel& kernel) {
  namespace type = quiran::FieldType;
  kernel.RegisterStructure(MessageType,
                           {
                               {"lane", type::Int32, LaneOffset},
                               {"seq", type::Int32, SequenceOffset},
                               {"text", type::Text, TextOffset},
                               {"bytes", type::Bytes, BytesOffset, BytesSize},
                               {"inner", InnerType, InnerOffset},
                               {"dc", DeclaredType, DeclaredOffset, 0, quiran::DeclaredTypeFlag},
                           });
  kernel.RegisterStructure(InnerType, {{"count", type::Int32, InnerCountOffset}});
  kernel.RegisterStructure(DeclaredType, {{"v", type::UInt16, 0}});
}

inline sim::StructureBuilder BuildMessage(std::int32_t lane) {
  sim::StructureBuilder message(MessageType, MessageSize);
  message.SetInt32(LaneOffset, lane)
      .SetInt32(SequenceOffset, -1)
      .SetText(TextOffset, TextValue)
      .SetBytes(BytesOffset, BytesValue())
      .SetObjectHeader(InnerOffset, InnerType)
      .SetInt32(InnerOffset + InnerCountOffset, InnerCountValue)
      .SetUInt16(DeclaredOffset, DeclaredValue);
  return message;
}

}  // namespace soak
