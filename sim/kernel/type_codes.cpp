/*
 * Keeps the basic field codes in one table and finds a code by walking it from the start, so a
 * lookup and a caller's own loop see the same entries.
 */
#include "sim/kernel/type_codes.h"

#include "quiran_bridge/kernel.h"

namespace sim {

const std::vector<TypeCode>& TypeCodes() {
  namespace field = quiran::FieldType;
  // Built once, on the first call, even when threads race to it, and const afterwards: the entry
  // pointers that FindTypeCode returns stay valid until static destruction.
  static const std::vector<TypeCode> codes = {
      {field::UInt8, "uint8", 1, false, ValueKind::Int32},
      {field::UInt16, "uint16", 2, false, ValueKind::Int32},
      {field::Int32, "int32", 4, true, ValueKind::Int32},
      {field::Int64, "int64", 8, true, ValueKind::Int64},
      // Its 32 bits as they are, in the variant's int32.
      {field::UInt32, "uint32", 4, false, ValueKind::Int32},
      {field::Int16, "int16", 2, true, ValueKind::Int32},
      {field::Bytes, "bytes", 0, false, ValueKind::Bytes},
      {field::Text, "text", sizeof(quiran::KernelText), false, ValueKind::Text},
  };
  return codes;
}

const TypeCode* FindTypeCode(std::uint32_t code) {
  for (const TypeCode& entry : TypeCodes()) {
    if (entry.code == code) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace sim
