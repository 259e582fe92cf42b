/*
 * Turns field descriptions into descriptor records and field tables in the kernel's format and
 * keeps them by type id. A registration builds its entry completely on the heap without the lock,
 * then Add publishes it under the mutex, so Find cannot see a half-built descriptor. Entries are
 * not replaced or removed afterwards, which is why the returned pointers can be read without the
 * lock.
 */
#include "sim/kernel/structure_registry.h"

#include <cstring>
#include <stdexcept>

namespace sim {

// The pointers run inwards: descriptor.fields into table, and the name of a table entry into
// names. Growing names moves only the owning pointers, so the characters stay put.
struct StructureRegistry::Entry {
  quiran::StructureDescriptor descriptor;
  std::vector<quiran::FieldDescriptor> table;
  std::vector<std::unique_ptr<char[]>> names;
};

namespace {

// Padding included: memset reaches every byte of the record.
template <class Record>
void FillUnset(Record* record) {
  std::memset(static_cast<void*>(record), UnsetBytePattern, sizeof(Record));
}

const char* CopyName(const Field& field, std::vector<std::unique_ptr<char[]>>* names) {
  if (!field.name) {
    return nullptr;
  }
  // The extra char holds the terminating zero: "count" takes 6.
  auto copy = std::make_unique<char[]>(field.name->size() + 1);
  std::memcpy(copy.get(), field.name->c_str(), field.name->size() + 1);
  names->push_back(std::move(copy));
  return names->back().get();
}

// In place: a copy need not keep the padding's pattern.
void FillEntry(quiran::FieldDescriptor* entry, const Field& field, const char* name) {
  FillUnset(entry);
  entry->type_code = field.type_code;
  entry->name = name;
  entry->flags = field.flags;
  entry->offset = field.offset;
  entry->size = field.size;
}

}  // namespace

StructureRegistry::StructureRegistry() = default;
StructureRegistry::~StructureRegistry() = default;

StructureRegistry::Entry& StructureRegistry::Add(std::uint32_t type_id,
                                                 std::unique_ptr<Entry> entry) {
  MutexLock lock(mutex_);
  auto inserted = entries_.emplace(type_id, std::move(entry));
  // A duplicate leaves the first entry, and pointers to it, untouched; the new one is freed as the
  // exception unwinds.
  if (!inserted.second) {
    throw std::logic_error("structure type " + std::to_string(type_id) + " is registered already");
  }
  return *inserted.first->second;
}

const quiran::StructureDescriptor* StructureRegistry::Register(std::uint32_t type_id,
                                                               const std::vector<Field>& fields,
                                                               const Field& terminator) {
  auto entry = std::make_unique<Entry>();
  FillUnset(&entry->descriptor);
  // Sized once: the descriptor points into the table.
  entry->table.resize(fields.size() + 1);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    FillEntry(&entry->table[i], fields[i], CopyName(fields[i], &entry->names));
  }
  FillEntry(&entry->table.back(), terminator, CopyName(terminator, &entry->names));
  // Must follow FillEntry, which copied the terminator's own flags. Two fields give three entries,
  // and entry 2 ends the table whatever flags the caller passed.
  entry->table.back().flags = quiran::FieldTableEnd;
  entry->descriptor.fields = entry->table.data();
  return &Add(type_id, std::move(entry)).descriptor;
}

const quiran::StructureDescriptor* StructureRegistry::RegisterWithoutTable(std::uint32_t type_id) {
  auto entry = std::make_unique<Entry>();
  FillUnset(&entry->descriptor);
  // Needed explicitly, since the fill pattern has left a non-null value here.
  entry->descriptor.fields = nullptr;
  return &Add(type_id, std::move(entry)).descriptor;
}

const quiran::StructureDescriptor* StructureRegistry::Find(std::uint32_t type_id) const {
  MutexLock lock(mutex_);
  auto found = entries_.find(type_id);
  return found == entries_.end() ? nullptr : &found->second->descriptor;
}

}  // namespace sim
