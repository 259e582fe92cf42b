// Builds kernel structure objects for tests: a block whose first word points to a table
// reporting the structure's type id, with fields written at byte offsets.
#pragma once

#include "quiran_bridge/base.h"
#include "quiran_bridge/kernel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

/// Owns the block, the texts that its text records point to and the tables of every
/// object in it; all stay at their addresses while the builder lives, moves included.
/// Fields are written with memcpy, so any offset is fine on every target; a nested
/// object at an offset that is not a multiple of the pointer size is misaligned for its
/// reader. Writes outside the block, or over the block's own table word, throw.
class StructureBuilder {
 public:
  /// A zeroed block of `size` bytes (at least one pointer) that reports `type_id`.
  StructureBuilder(std::uint32_t type_id, std::uint32_t size);
  ~StructureBuilder();
  StructureBuilder(StructureBuilder&&) noexcept;
  StructureBuilder& operator=(StructureBuilder&&) noexcept;
  StructureBuilder(const StructureBuilder&) = delete;
  StructureBuilder& operator=(const StructureBuilder&) = delete;

  StructureBuilder& SetUInt8(std::uint32_t offset, std::uint8_t value);
  StructureBuilder& SetUInt16(std::uint32_t offset, std::uint16_t value);
  StructureBuilder& SetInt16(std::uint32_t offset, std::int16_t value);
  StructureBuilder& SetInt32(std::uint32_t offset, std::int32_t value);
  StructureBuilder& SetUInt32(std::uint32_t offset, std::uint32_t value);
  StructureBuilder& SetInt64(std::uint32_t offset, std::int64_t value);
  StructureBuilder& SetBytes(std::uint32_t offset, const void* data, std::size_t size);
  StructureBuilder& SetBytes(std::uint32_t offset, const std::vector<std::uint8_t>& bytes);
  /// A KernelText record pointing at a copy of `text` that the builder owns, exactly
  /// `text.size()` units long: no terminating zero follows it.
  StructureBuilder& SetText(std::uint32_t offset, std::u16string_view text);
  /// A KernelText record with exactly these words (a null text with a length, say).
  StructureBuilder& SetTextRecord(std::uint32_t offset, const ulk::wchar16* text,
                                  std::uint32_t length);
  /// Copies `nested`'s block to `offset` and takes over what it owns: the nested object
  /// reports its own type id, and so do the objects nested in it.
  StructureBuilder& SetStructure(std::uint32_t offset, StructureBuilder nested);
  /// Only a table word at `offset`: an object there that reports `type_id`, whose fields
  /// the other setters write at `offset` plus their own offsets.
  StructureBuilder& SetObjectHeader(std::uint32_t offset, std::uint32_t type_id);

  quiran::StructureObject* object() const;
  /// The object as a message payload.
  void* payload() const { return object(); }
  const unsigned char* data() const { return block_.get(); }
  std::uint32_t size() const { return size_; }
  std::uint32_t type_id() const { return type_id_; }
  /// The type id that the object whose table word is at `offset` reports (0: the block
  /// itself), or none when no table word of the builder's lies there now.
  std::optional<std::uint32_t> object_type(std::uint32_t offset) const;
  /// GetTypeId calls on the object whose table word is at `offset` (0: the block itself).
  std::uint32_t type_id_queries(std::uint32_t offset = 0) const;

 private:
  struct TypeTable;
  static std::uint32_t ULK_CALL GetTypeId(quiran::StructureObject* self) noexcept;
  void Write(std::uint32_t offset, const void* data, std::size_t size);
  void PlaceTable(std::uint32_t offset, std::uint32_t type_id);

  std::uint32_t type_id_;
  std::uint32_t size_;
  std::unique_ptr<unsigned char[]> block_;
  std::vector<std::unique_ptr<ulk::wchar16[]>> texts_;
  /// The table of each object in the block, by the offset of its table word.
  std::map<std::uint32_t, std::unique_ptr<TypeTable>> tables_;
  /// Tables no longer referenced by the block (overwritten), kept alive for late readers.
  std::vector<std::unique_ptr<TypeTable>> retired_tables_;
};

}  // namespace sim
