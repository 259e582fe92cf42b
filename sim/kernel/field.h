// One entry of a structure's field table, as the kernel registers it, the reference model
// reads it and the tool lays it out: the one description all three share. A user that
// needs more of an entry (the tool's width) wraps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

/// One entry of a field table, e.g. {"count", FieldType::Int32, 8}. A structure field's
/// type code is the id of its nested type.
struct Field {
  /// The entry's name; `Unnamed` gives an entry whose name pointer is null.
  std::optional<std::string> name;
  std::uint32_t type_code = 0;
  std::uint32_t offset = 0;
  /// The table's `size` word: the byte count of a byte array or an opaque code, else 0.
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

inline constexpr std::nullopt_t Unnamed = std::nullopt;

}  // namespace sim
