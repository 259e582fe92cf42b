// The basic field type codes of a structure's field table, with what the kit, the tool
// and the reference model need to know of each: one table instead of a switch in each.
// The module keeps its own conversion, which the model checks it against.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

/// What a read of a field of the code stores in the variant.
enum class ValueKind { Int32, Int64, Bytes, Text };

struct TypeCode {
  std::uint32_t code;
  /// As a scenario file names it.
  const char* name;
  /// The bytes the field takes on the running target; 0 for a byte array, whose field
  /// entry gives its size.
  std::uint32_t width;
  /// Whether a value narrower than its kind is sign-extended (else zero-extended).
  bool is_signed;
  ValueKind kind;
};

/// Every basic code, in ascending order of code.
const std::vector<TypeCode>& TypeCodes();
/// The code's entry, or null for any other code (a structure's, or one the view does not
/// read).
const TypeCode* FindTypeCode(std::uint32_t code);

}  // namespace sim
