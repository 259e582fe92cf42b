/*
 * Gives the width and alignment of field type codes, and the rounding that places one field after
 * another. A text field gets its numbers from sizeof and alignof of KernelText, so they follow the
 * target the tool is built for.
 */
#include "tools/quiran_sim/structure_layout.h"

#include "quiran_bridge/kernel.h"

namespace quiran_sim {

std::uint32_t BasicWidth(std::uint32_t type_code) {
  switch (type_code) {
    case quiran::FieldType::UInt8:
      return 1;
    case quiran::FieldType::UInt16:
    case quiran::FieldType::Int16:
      return 2;
    case quiran::FieldType::Int32:
    case quiran::FieldType::UInt32:
      return 4;
    case quiran::FieldType::Int64:
      return 8;
    case quiran::FieldType::Text:
      return sizeof(quiran::KernelText);
    default:
      return 0;
  }
}

bool HasFixedWidth(std::uint32_t type_code) {
  return type_code != quiran::FieldType::Text && type_code < quiran::FirstStructureTypeCode;
}

std::uint32_t Alignment(std::uint32_t type_code, std::uint32_t width) {
  if (type_code == quiran::FieldType::Text) {
    return alignof(quiran::KernelText);
  }
  if (type_code >= quiran::FirstStructureTypeCode) {
    return StructureHeaderBytes;
  }
  if (BasicWidth(type_code) == 0) {
    return 1;  // byte arrays and codes the view does not read
  }
  return width;
}

// Integer division drops the remainder after the addition: 9 aligned to 4 is 12 / 4 * 4 = 12,
// while 8 stays 8. The alignment must not be zero.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace quiran_sim
