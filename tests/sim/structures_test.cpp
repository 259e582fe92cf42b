// Structure types and structure objects in the kernel's formats, read as the module's
// parameter view reads them.
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using quiran::FieldType::Bytes;
using quiran::FieldType::Int32;
using quiran::FieldType::Text;
using quiran::FieldType::UInt8;

// The byte offset of the fields word that the view reads.
constexpr std::size_t FieldsWordOffset = ULK_TARGET_32BIT ? 20 : 24;

// Registers structure types with sim::Kernel and builds structure objects with
// sim::StructureBuilder, then reads both back as raw memory, the way a reader that knows only the
// layout would. For types the path runs from the descriptor through its fields word to the table
// and its terminator; for objects it runs through the table word at the start and slot 0. The
// helpers copy words out with memcpy, because the tests place values and whole objects at
// misaligned offsets.
const quiran::FieldDescriptor* FieldsWord(const quiran::StructureDescriptor* descriptor) {
  const quiran::FieldDescriptor* fields;
  std::memcpy(&fields, reinterpret_cast<const unsigned char*>(descriptor) + FieldsWordOffset,
              sizeof(fields));
  return fields;
}

// The caller keeps offset + sizeof(T) within the block, and T must be a type that can be copied
// byte by byte.
template <class T>
T Read(const sim::StructureBuilder& builder, std::uint32_t offset) {
  T value;
  std::memcpy(&value, builder.data() + offset, sizeof(value));
  return value;
}

// Each call is counted by the builder as a type id query of the object asked, which the tests on
// type_id_queries rely on.
std::uint32_t TypeIdThroughSlotZero(const void* object) {
  // The first word points to the table; slot 0 is called with the object alone.
  const quiran::StructureObjectTable* table;
  std::memcpy(&table, object, sizeof(table));
  return table->GetTypeId(static_cast<quiran::StructureObject*>(const_cast<void*>(object)));
}

TEST(StructureTypes, FieldTableHoldsTheEntriesInOrderEndedByTheTerminator) {
  sim::Kernel kernel;
  const quiran::StructureDescriptor* descriptor =
      kernel.RegisterStructure(100, {
                                        {"count", Int32, 8},
                                        {sim::Unnamed, UInt8, 12},
                                        {"blob", Bytes, 16, 5},
                                        {"inner", 200, 24, 0, quiran::DeclaredTypeFlag},
                                    });
  ASSERT_NE(descriptor, nullptr);
  const quiran::FieldDescriptor* fields = FieldsWord(descriptor);
  // The word read at the fixed byte offset must be the named member, which ties the struct's
  // layout to that offset.
  ASSERT_EQ(fields, descriptor->fields);

  struct Expected {
    std::uint32_t type_code;
    const char* name;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t flags;
  };
  // Size and flags left out of a registered row come out as 0. The row with DeclaredTypeFlag has
  // another structure's type id, 200, as its type code.
  const Expected expected[] = {
      {Int32, "count", 8, 0, 0},
      {UInt8, nullptr, 12, 0, 0},
      {Bytes, "blob", 16, 5, 0},
      {200, "inner", 24, 0, quiran::DeclaredTypeFlag},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(fields[i].type_code, expected[i].type_code) << i;
    // An unnamed field must have a null name, not an empty one.
    if (expected[i].name == nullptr) {
      EXPECT_EQ(fields[i].name, nullptr) << i;
    } else {
      EXPECT_STREQ(fields[i].name, expected[i].name) << i;
    }
    EXPECT_EQ(fields[i].offset, expected[i].offset) << i;
    EXPECT_EQ(fields[i].size, expected[i].size) << i;
    EXPECT_EQ(fields[i].flags, expected[i].flags) << i;
    EXPECT_NE(fields[i].flags, quiran::FieldTableEnd) << i;
  }
  // Four entries put the terminator at index 4; a reader finds it by its flags, as the table
  // carries no count here.
  EXPECT_EQ(fields[4].flags, quiran::FieldTableEnd);
  EXPECT_EQ(fields[4].name, nullptr);
}

TEST(StructureTypes, UnsetWordsHoldAPatternAndNotZero) {
  sim::Kernel kernel;
  const quiran::StructureDescriptor* descriptor = kernel.RegisterStructure(100, {{"a", Int32, 8}});
  for (std::uint32_t word : descriptor->reserved) {
    EXPECT_EQ(word, 0xA5A5A5A5u);
  }
  EXPECT_EQ(descriptor->fields[0].reserved[0], 0xA5A5A5A5u);
  EXPECT_EQ(descriptor->fields[0].reserved[1], 0xA5A5A5A5u);
}

TEST(StructureTypes, EmptyTablesAndMissingTables) {
  sim::Kernel kernel;
  const quiran::StructureDescriptor* empty = kernel.RegisterStructure(101, {});
  const quiran::StructureDescriptor* without = kernel.RegisterStructureWithoutTable(102);
  // Here the terminator has a name and a type like a real field, so a reader that stops at a null
  // name instead of at the flags would run past it.
  const quiran::StructureDescriptor* named_end =
      kernel.RegisterStructure(103, {}, {"end", Int32, 8});

  // An empty table still exists and holds its terminator, whereas a type without a table has a
  // null word.
  ASSERT_NE(FieldsWord(empty), nullptr);
  EXPECT_EQ(FieldsWord(empty)[0].flags, quiran::FieldTableEnd);
  EXPECT_EQ(FieldsWord(without), nullptr);
  EXPECT_EQ(FieldsWord(named_end)[0].flags, quiran::FieldTableEnd);
  EXPECT_STREQ(FieldsWord(named_end)[0].name, "end");
  EXPECT_EQ(FieldsWord(named_end)[0].type_code, Int32);
}

TEST(StructureTypes, DescriptorsStayWhereAndAsTheyWere) {
  sim::Kernel kernel;
  const quiran::StructureDescriptor* first = kernel.RegisterStructure(100, {{"a", Int32, 8}});
  const quiran::FieldDescriptor* table = first->fields;
  const char* name = table[0].name;
  // Adds 299 more types, enough to make a growing container move its elements. Pointers to the
  // first descriptor, its table and its name must stay valid all the same.
  for (std::uint32_t type_id = 101; type_id < 400; ++type_id) {
    kernel.RegisterStructure(type_id, {{"x", Int32, 8}, {"y", Int32, 12}});
  }
  EXPECT_EQ(kernel.descriptor(100), first);
  EXPECT_EQ(first->fields, table);
  // Compares the addresses, not the letters: the name must not have been copied elsewhere.
  EXPECT_EQ(table[0].name, name);
  EXPECT_STREQ(name, "a");
  // A type id can be registered once. The refused attempts must leave the first descriptor in
  // place.
  EXPECT_THROW(kernel.RegisterStructure(100, {}), std::logic_error);
  EXPECT_THROW(kernel.RegisterStructureWithoutTable(100), std::logic_error);
  EXPECT_EQ(kernel.descriptor(100), first);
  EXPECT_EQ(kernel.descriptor(99), nullptr);

  const quiran::StructureDescriptor* found = nullptr;
  EXPECT_EQ(kernel.root()->FindStructureDescriptor(&found, 399), 0);
  EXPECT_EQ(found, kernel.descriptor(399));
}

TEST(StructureObjects, ReportTheirTypeIdThroughSlotZero) {
  sim::StructureBuilder builder(0x12345678u, 32);
  EXPECT_EQ(builder.type_id_queries(), 0u);
  EXPECT_EQ(TypeIdThroughSlotZero(builder.object()), 0x12345678u);
  EXPECT_EQ(builder.object()->GetTypeId(), 0x12345678u);
  // The call through the table and the call through the method both count.
  EXPECT_EQ(builder.type_id_queries(), 2u);
  EXPECT_EQ(builder.payload(), static_cast<void*>(builder.object()));
  EXPECT_EQ(builder.size(), 32u);

  // Moving the builder keeps the object where it is.
  quiran::StructureObject* object = builder.object();
  // From here on only moved is used; the object's address must survive, since others may hold it.
  sim::StructureBuilder moved = std::move(builder);
  EXPECT_EQ(moved.object(), object);
  EXPECT_EQ(TypeIdThroughSlotZero(object), 0x12345678u);
}

TEST(StructureObjects, SettersWriteTheValuesAtTheirOffsets) {
  // The table word fills the first p bytes, so p is the first offset a field can have.
  const std::uint32_t p = sizeof(void*);
  sim::StructureBuilder builder(70, p + 40);
  // The values are packed without gaps: 1 + 2 + 2 + 4 + 4 + 8 puts the bytes at p + 21. They end
  // at p + 23, so p + 24 is the first byte not written.
  builder.SetUInt8(p, 200)
      .SetUInt16(p + 1, 0xFFFF)  // misaligned on purpose
      .SetInt16(p + 3, -2)
      .SetInt32(p + 5, -7)
      .SetUInt32(p + 9, 0xCAFEF00Du)
      .SetInt64(p + 13, -0x123456789ALL)
      .SetBytes(p + 21, {1, 2, 3});

  EXPECT_EQ(Read<std::uint8_t>(builder, p), 200);
  EXPECT_EQ(Read<std::uint16_t>(builder, p + 1), 0xFFFF);
  EXPECT_EQ(Read<std::int16_t>(builder, p + 3), -2);
  EXPECT_EQ(Read<std::int32_t>(builder, p + 5), -7);
  EXPECT_EQ(Read<std::uint32_t>(builder, p + 9), 0xCAFEF00Du);
  EXPECT_EQ(Read<std::int64_t>(builder, p + 13), -0x123456789ALL);
  EXPECT_EQ(Read<std::uint8_t>(builder, p + 23), 3);
  EXPECT_EQ(Read<std::uint8_t>(builder, p + 24), 0) << "the rest of the block stays zero";
  // Little-endian, as the module reads the words.
  EXPECT_EQ(builder.data()[p + 9], 0x0D);
  EXPECT_EQ(builder.object()->GetTypeId(), 70u) << "the table word is untouched";
}

TEST(StructureObjects, TextRecordsPointAtOwnedTextOfExactlyTheirLength) {
  const std::uint32_t p = sizeof(void*);
  const std::uint32_t record = sizeof(quiran::KernelText);
  sim::StructureBuilder builder(70, p + 3 * record);
  // The third record pairs a null pointer with a length of 3; both must be stored as given, so
  // that a reader can be tested against such a record.
  builder.SetText(p, u"abc").SetText(p + record, u"").SetTextRecord(p + 2 * record, nullptr, 3);

  const auto text = Read<quiran::KernelText>(builder, p);
  EXPECT_EQ(text.length, 3u);
  EXPECT_EQ(sim::ToU16(text.text, text.length), u"abc");
  const auto empty = Read<quiran::KernelText>(builder, p + record);
  EXPECT_EQ(empty.length, 0u);
  const auto null_text = Read<quiran::KernelText>(builder, p + 2 * record);
  EXPECT_EQ(null_text.text, nullptr);
  EXPECT_EQ(null_text.length, 3u);
}

TEST(StructureObjects, NestedObjectsReportTheirOwnTypeIds) {
  const std::uint32_t p = sizeof(void*);
  sim::StructureBuilder innermost(90, p + 4);
  innermost.SetInt32(p, 33);
  sim::StructureBuilder inner(80, 2 * p + 8);
  inner.SetInt32(p, 22).SetStructure(p + 4, std::move(innermost));
  // With 8-byte pointers, inner starts at 16 and is 24 bytes long, so it ends at 40, which is
  // header_at. The innermost object lies at 16 + 12 = 28 and fills inner to its end.
  const std::uint32_t header_at = 4 * p + 8;
  sim::StructureBuilder outer(70, header_at + p + sizeof(quiran::KernelText));
  outer.SetInt32(p, 11).SetStructure(2 * p, std::move(inner)).SetText(header_at + p, u"t");

  const unsigned char* base = outer.data();
  const std::uint32_t inner_at = 2 * p;
  const std::uint32_t innermost_at = inner_at + p + 4;  // misaligned on purpose
  EXPECT_EQ(TypeIdThroughSlotZero(base), 70u);
  EXPECT_EQ(TypeIdThroughSlotZero(base + inner_at), 80u);
  EXPECT_EQ(TypeIdThroughSlotZero(base + innermost_at), 90u);
  EXPECT_EQ(Read<std::int32_t>(outer, p), 11);
  EXPECT_EQ(Read<std::int32_t>(outer, inner_at + p), 22);
  EXPECT_EQ(Read<std::int32_t>(outer, innermost_at + p), 33);
  // Queries are counted for each object by its offset in the outer block; asking a nested object
  // does not raise the count of the one around it.
  EXPECT_EQ(outer.type_id_queries(inner_at), 1u);
  EXPECT_EQ(outer.type_id_queries(innermost_at), 1u);
  EXPECT_EQ(outer.type_id_queries(0), 1u);

  // A bare header: an object whose fields the outer setters write.
  outer.SetObjectHeader(header_at, 95);
  EXPECT_EQ(TypeIdThroughSlotZero(base + header_at), 95u);
  EXPECT_EQ(TypeIdThroughSlotZero(base + innermost_at), 90u);
  // At p lies the outer integer, not an object, so there is no count to give.
  EXPECT_THROW(outer.type_id_queries(p), std::invalid_argument);

  // The contract's helper asks an object at any address through slot 0 as well.
  auto* block = reinterpret_cast<unsigned char*>(outer.object());
  EXPECT_EQ(quiran::StructureTypeId(block + innermost_at), 90u);
  EXPECT_EQ(quiran::StructureTypeId(block + header_at), 95u);
  // The innermost object has been asked three times by now: twice through the local helper and
  // once through StructureTypeId.
  EXPECT_EQ(outer.type_id_queries(innermost_at), 3u);
}

TEST(StructureObjects, WritesOutsideTheBlockOrOverItsTableAreRefused) {
  const std::uint32_t p = sizeof(void*);
  // Room for the table word and one 32-bit value. At p + 1 that value would end one byte past the
  // block.
  sim::StructureBuilder builder(70, p + 4);
  EXPECT_THROW(builder.SetInt32(p + 1, 0), std::out_of_range);
  EXPECT_THROW(builder.SetInt64(p, 0), std::out_of_range);
  // Offset plus size would wrap round to 0 in 32 bits, so the bounds check must not rest on such a
  // sum.
  EXPECT_THROW(builder.SetUInt8(0xFFFFFFFFu, 0), std::out_of_range);
  // Offset 0 is inside the block but belongs to the table word, hence a different exception from
  // the one for a write past the end.
  EXPECT_THROW(builder.SetUInt8(0, 0), std::invalid_argument);
  EXPECT_THROW(builder.SetStructure(0, sim::StructureBuilder(71, p)), std::invalid_argument);
  EXPECT_THROW(builder.SetStructure(p, sim::StructureBuilder(71, p + 4)), std::out_of_range);
  // A block must at least hold its table word.
  EXPECT_THROW(sim::StructureBuilder(70, p - 1), std::invalid_argument);
  // The value that fits exactly is still accepted after the refusals, and the table word is
  // intact.
  EXPECT_NO_THROW(builder.SetInt32(p, 1));
  EXPECT_EQ(builder.object()->GetTypeId(), 70u);
}

}  // namespace
