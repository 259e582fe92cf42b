/*
 * Builds structure objects in memory: a zeroed heap block whose first word points at an operation
 * table, with fields copied in at byte offsets. Field writes pass through one bounds check that
 * also protects that first word. Nested objects and texts are reached by address from inside the
 * block, so the builder owns their tables and copies for as long as it lives. A type query runs
 * the other way, from an object's table word back to the record holding its type id and query
 * count.
 */
#include "sim/kernel/structure_builder.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace sim {

/// One per object, so that each counts the queries made of it.
struct StructureBuilder::TypeTable {
  // Must stay the first member: GetTypeId casts the address of this table to the enclosing
  // TypeTable.
  quiran::StructureObjectTable table;
  std::uint32_t type_id;
  // Atomic, so that queries made from several threads at once are all counted.
  std::atomic<std::uint32_t> queries;
};

namespace {
using TypeTableView = quiran::StructureObjectTable;
}  // namespace

StructureBuilder::StructureBuilder(std::uint32_t type_id, std::uint32_t size)
    : type_id_(type_id), size_(size) {
  // PlaceTable writes the word at offset 0 without a bounds check, so the room for it is ensured
  // here.
  if (size < sizeof(void*)) {
    throw std::invalid_argument("a structure object holds at least its table word");
  }
  block_.reset(new unsigned char[size]());
  PlaceTable(0, type_id);
}

// Defaulted here, where TypeTable is complete, because destroying the owned tables needs its
// definition.
StructureBuilder::~StructureBuilder() = default;
StructureBuilder::StructureBuilder(StructureBuilder&&) noexcept = default;
StructureBuilder& StructureBuilder::operator=(StructureBuilder&&) noexcept = default;

void StructureBuilder::Write(std::uint32_t offset, const void* data, std::size_t size) {
  // Subtracting, rather than adding offset and size, cannot wrap. In a 16-byte block, 8 bytes at
  // offset 12 fail because 8 > 4.
  if (offset > size_ || size > size_ - offset) {
    throw std::out_of_range("field at " + std::to_string(offset) + " of " + std::to_string(size) +
                            " bytes lies outside the " + std::to_string(size_) + "-byte structure");
  }
  // With 8-byte pointers, offset 8 is the first that a field may use.
  if (size != 0 && offset < sizeof(void*)) {
    throw std::invalid_argument("field at " + std::to_string(offset) +
                                " overwrites the structure's table word");
  }
  // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
  if (size != 0) {
    std::memcpy(block_.get() + offset, data, size);
  }
}

StructureBuilder& StructureBuilder::SetUInt8(std::uint32_t offset, std::uint8_t value) {
  Write(offset, &value, sizeof(value));
  return *this;
}

StructureBuilder& StructureBuilder::SetUInt16(std::uint32_t offset, std::uint16_t value) {
  Write(offset, &value, sizeof(value));
  return *this;
}

StructureBuilder& StructureBuilder::SetInt16(std::uint32_t offset, std::int16_t value) {
  Write(offset, &value, sizeof(value));
  return *this;
}

StructureBuilder& StructureBuilder::SetInt32(std::uint32_t offset, std::int32_t value) {
  Write(offset, &value, sizeof(value));
  return *this;
}

StructureBuilder& StructureBuilder::SetUInt32(std::uint32_t offset, std::uint32_t value) {
  Write(offset, &value, sizeof(value));
  return *this;
}

StructureBuilder& StructureBuilder::SetInt64(std::uint32_t offset, std::int64_t value) {
  Write(offset, &value, sizeof(value));
  return *this;
}

StructureBuilder& StructureBuilder::SetBytes(std::uint32_t offset, const void* data,
                                             std::size_t size) {
  Write(offset, data, size);
  return *this;
}

StructureBuilder& StructureBuilder::SetBytes(std::uint32_t offset,
                                             const std::vector<std::uint8_t>& bytes) {
  return SetBytes(offset, bytes.data(), bytes.size());
}

StructureBuilder& StructureBuilder::SetText(std::uint32_t offset, std::u16string_view text) {
  // Exactly the text's length: a reader that runs past it reads outside the allocation.
  std::unique_ptr<ulk::wchar16[]> copy(new ulk::wchar16[text.size()]);
  for (std::size_t i = 0; i < text.size(); ++i) {
    copy[i] = static_cast<ulk::wchar16>(text[i]);
  }
  // Written before the copy is stored, so a bad offset throws with texts_ unchanged. Moving the
  // unique_ptr leaves the characters where they are, and the record's pointer stays valid.
  SetTextRecord(offset, copy.get(), static_cast<std::uint32_t>(text.size()));
  texts_.push_back(std::move(copy));
  return *this;
}

// Stores the pointer as given, without copying the text or checking `length` against it; the
// caller keeps the text alive.
StructureBuilder& StructureBuilder::SetTextRecord(std::uint32_t offset, const ulk::wchar16* text,
                                                  std::uint32_t length) {
  quiran::KernelText record;
  // Clears any padding too, so that every byte copied into the block is determinate.
  std::memset(&record, 0, sizeof(record));
  record.text = text;
  record.length = length;
  Write(offset, &record, sizeof(record));
  return *this;
}

// The copied bytes still point at the nested builder's tables and texts, so their ownership moves
// here as well. Table offsets are rebased: a table at 8 in a structure placed at 16 is filed under
// 24.
StructureBuilder& StructureBuilder::SetStructure(std::uint32_t offset, StructureBuilder nested) {
  Write(offset, nested.block_.get(), nested.size_);
  for (auto& table : nested.tables_) {
    auto placed = tables_.find(offset + table.first);
    // emplace would leave an existing entry in place, so the old one is removed first. It is
    // retired rather than freed, which keeps any copy of its table word pointing at live memory.
    if (placed != tables_.end()) {
      retired_tables_.push_back(std::move(placed->second));
      tables_.erase(placed);
    }
    tables_.emplace(offset + table.first, std::move(table.second));
  }
  for (auto& text : nested.texts_) {
    texts_.push_back(std::move(text));
  }
  for (auto& table : nested.retired_tables_) {
    retired_tables_.push_back(std::move(table));
  }
  return *this;
}

StructureBuilder& StructureBuilder::SetObjectHeader(std::uint32_t offset, std::uint32_t type_id) {
  if (offset == 0) {
    throw std::invalid_argument("the block's own table word is set by the constructor");
  }
  PlaceTable(offset, type_id);
  return *this;
}

void StructureBuilder::PlaceTable(std::uint32_t offset, std::uint32_t type_id) {
  auto table = std::make_unique<TypeTable>();
  table->table.GetTypeId = &GetTypeId;
  table->type_id = type_id;
  table->queries = 0;
  const TypeTableView* word = &table->table;
  // Write refuses the first word, so the constructor's table is copied in directly.
  if (offset == 0) {
    std::memcpy(block_.get(), &word, sizeof(word));
  } else {
    // Throws before tables_ changes when the word does not fit.
    Write(offset, &word, sizeof(word));
  }
  auto placed = tables_.find(offset);
  if (placed != tables_.end()) {
    retired_tables_.push_back(std::move(placed->second));
    tables_.erase(placed);
  }
  tables_.emplace(offset, std::move(table));
}

// The builder keeps ownership; the pointer is good only while the block lives.
quiran::StructureObject* StructureBuilder::object() const {
  return reinterpret_cast<quiran::StructureObject*>(block_.get());
}

std::optional<std::uint32_t> StructureBuilder::object_type(std::uint32_t offset) const {
  const auto found = tables_.find(offset);
  if (found == tables_.end() || offset > size_ || size_ - offset < sizeof(void*)) {
    return std::nullopt;
  }
  // Later writes may have covered the word with other bytes.
  const TypeTableView* word;
  std::memcpy(&word, block_.get() + offset, sizeof(word));
  // With 8-byte pointers, a header at 16 followed by a differing SetUInt32 at 20 changes half the
  // word, and no type is reported.
  if (word != &found->second->table) {
    return std::nullopt;
  }
  return found->second->type_id;
}

// Unlike object_type, this does not look at the block: a table whose word was overwritten by a
// field still gives its count. Placing a new table at the offset starts again from 0.
std::uint32_t StructureBuilder::type_id_queries(std::uint32_t offset) const {
  auto found = tables_.find(offset);
  if (found == tables_.end()) {
    throw std::invalid_argument("no object at offset " + std::to_string(offset));
  }
  return found->second->queries.load();
}

std::uint32_t ULK_CALL StructureBuilder::GetTypeId(quiran::StructureObject* self) noexcept {
  // The table word of a nested object may be misaligned.
  const TypeTableView* word;
  std::memcpy(&word, self, sizeof(word));
  static_assert(std::is_standard_layout_v<TypeTable>, "the table is found from its first member");
  // Valid only for words that PlaceTable wrote, since each of those points into a TypeTable.
  auto* table = reinterpret_cast<TypeTable*>(const_cast<TypeTableView*>(word));
  ++table->queries;
  return table->type_id;
}

}  // namespace sim
