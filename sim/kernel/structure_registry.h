// The kernel's registry of structure types: for each type id a descriptor record and a
// field table in the kernel's in-memory format, built from a short description.
#pragma once

#include "quiran_bridge/kernel.h"
#include "sim/kernel/annotated_mutex.h"
#include "sim/kernel/field.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace sim {

/// What fills every word of a descriptor or field entry that the kernel leaves unset
/// (reserved words, padding), so that a reader at a wrong offset finds no plausible value.
constexpr std::uint8_t UnsetBytePattern = 0xA5;

/// Descriptors and tables stay at their addresses, unchanged, while the registry lives.
/// Thread-safe.
class StructureRegistry {
 public:
  StructureRegistry();
  ~StructureRegistry();
  StructureRegistry(const StructureRegistry&) = delete;
  StructureRegistry& operator=(const StructureRegistry&) = delete;

  /// Registers `type_id` with a table of `fields` in order, ended by an entry made from
  /// `terminator` whose flags are FieldTableEnd. No fields give a table whose first entry
  /// is the terminator. A type id registered already is refused with std::logic_error.
  const quiran::StructureDescriptor* Register(std::uint32_t type_id,
                                              const std::vector<Field>& fields,
                                              const Field& terminator = {});
  /// Registers `type_id` with a descriptor whose fields pointer is null.
  const quiran::StructureDescriptor* RegisterWithoutTable(std::uint32_t type_id);
  /// The descriptor of `type_id`, or null.
  const quiran::StructureDescriptor* Find(std::uint32_t type_id) const;

 private:
  struct Entry;
  Entry& Add(std::uint32_t type_id, std::unique_ptr<Entry> entry);

  mutable Mutex mutex_;
  std::map<std::uint32_t, std::unique_ptr<Entry>> entries_ ULK_GUARDED_BY(mutex_);
};

}  // namespace sim
