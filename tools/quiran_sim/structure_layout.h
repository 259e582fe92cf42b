// Where each field of a structure type lies on the running target. Text records and
// nested objects hold pointers, so their widths differ between 32 and 64 bits; every
// other field has the same width everywhere.
#pragma once

#include <cstdint>

namespace quiran_sim {

/// Every structure object starts with its table word; fields start after this many
/// bytes on every target, so explicit offsets mean the same everywhere.
constexpr std::uint32_t StructureHeaderBytes = 8;

/// The width of a basic type code (2, 3, 4, 5, 6, 17, 56), or 0 for any other code.
std::uint32_t BasicWidth(std::uint32_t type_code);
/// Whether the width of a field of this code is the same on every target.
bool HasFixedWidth(std::uint32_t type_code);
/// The alignment a field of this code and width gets when laid out automatically.
std::uint32_t Alignment(std::uint32_t type_code, std::uint32_t width);
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment);

}  // namespace quiran_sim
