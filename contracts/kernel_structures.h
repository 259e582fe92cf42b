// The kernel's in-memory formats of structure objects and their field tables.
#pragma once

#include "contracts/base.h"

#include <cstddef>

namespace quiran {

struct StructureObject;

struct StructureObjectTable {
  std::uint32_t(ULK_CALL* GetTypeId)(StructureObject* self);
};

/// A structure object begins with its table; its fields follow at their offsets.
struct StructureObject {
  const StructureObjectTable* table;

  std::uint32_t GetTypeId() { return table->GetTypeId(this); }
};

struct FieldDescriptor {
  std::uint32_t type_code;
  const char* name;  ///< zero-terminated, in NarrowTextCodePage; may be null
  std::uint32_t flags;
  std::uint32_t offset;  ///< bytes from the start of the containing structure object
  std::uint32_t size;    ///< read for FieldType::Bytes only
  std::uint32_t reserved[2];
};

struct StructureDescriptor {
  std::uint32_t reserved[5];
  const FieldDescriptor* fields;  ///< ended by an entry whose flags are FieldTableEnd
};

/// `flags` word of the entry that ends a field table.
constexpr std::uint32_t FieldTableEnd = 0xFFFFFFFFu;
/// The entry's `type_code` names the nested structure's type directly.
constexpr std::uint32_t DeclaredTypeFlag = 0x80;
/// Type codes from here upward, compared unsigned, are structure type ids.
constexpr std::uint32_t FirstStructureTypeCode = 66;

/// Basic field type codes.
namespace FieldType {
constexpr std::uint32_t UInt8 = 2;
constexpr std::uint32_t UInt16 = 3;
constexpr std::uint32_t Int32 = 4;
constexpr std::uint32_t Int64 = 5;
constexpr std::uint32_t UInt32 = 6;
constexpr std::uint32_t Int16 = 17;
constexpr std::uint32_t Bytes = 48;
constexpr std::uint32_t Text = 56;
}  // namespace FieldType

#if ULK_TARGET_32BIT
static_assert(sizeof(FieldDescriptor) == 28, "28-byte field table entries");
static_assert(offsetof(FieldDescriptor, name) == 4, "name at 4");
static_assert(offsetof(FieldDescriptor, flags) == 8, "flags at 8");
static_assert(offsetof(FieldDescriptor, offset) == 12, "offset at 12");
static_assert(offsetof(FieldDescriptor, size) == 16, "size at 16");
static_assert(offsetof(StructureDescriptor, fields) == 20, "field table word at 20");
static_assert(sizeof(StructureObject) == 4, "a structure object begins with its table");
#else
static_assert(sizeof(FieldDescriptor) == 40, "natural alignment off 32-bit");
static_assert(offsetof(StructureDescriptor, fields) == 24, "natural alignment off 32-bit");
#endif

}  // namespace quiran
