#include "tools/quiran_sim/structure_layout.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/type_codes.h"

namespace quiran_sim {

std::uint32_t BasicWidth(std::uint32_t type_code) {
  const sim::TypeCode* code = sim::FindTypeCode(type_code);
  return code == nullptr ? 0 : code->width;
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
