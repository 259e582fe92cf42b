/*
 * Works out what reading a dotted path from the message must give, in two phases. Plan walks the
 * field tables and, where a step needs a table word or text record, claims the bytes and writes
 * them into the shared message; Expect later reads the field from that memory. Plan every path
 * before the first Expect, because a later plan can still overwrite bytes that an earlier path
 * reads as a number.
 */
#include "tests/module/view/view_model.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/text_functions.h"
#include "sim/utf8.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/variant.h"

#include <cstring>

namespace view_model {

// The limit counts UTF-16 units, so the cut can fall inside a surrogate pair.
std::u16string NameText(const std::string& name) {
  std::u16string text = sim::DecodeUtf8(name);
  if (text.size() > quiran::KernelTextMaxLength) {
    text.resize(quiran::KernelTextMaxLength);
  }
  return text;
}

Model::Model(std::vector<Type> types, sim::StructureBuilder& message, Choices choices)
    : message_(message), choices_(std::move(choices)) {
  for (Type& type : types) {
    const std::uint32_t id = type.id;
    types_.emplace(id, std::move(type));
  }
  // Claiming the message's own table word up front makes the first path step find it placed;
  // otherwise FindField would draw a new type and overwrite it.
  claims_[0] = {Role::Object, sizeof(void*)};
  object_types_[0] = message_.type_id();
}

const Type* Model::TypeOf(std::uint32_t id) const {
  const auto found = types_.find(id);
  return found == types_.end() ? nullptr : &found->second;
}

// Written without address + size, which could wrap. In a message of 512 bytes, address 508 admits
// 4 bytes but not 8, and address 512 admits only an empty run.
bool Model::InMessage(std::uint64_t address, std::uint64_t size) const {
  return address <= message_.size() && size <= message_.size() - address;
}

bool Model::Take(std::uint64_t address, std::uint64_t size, Role role, bool* placed_now) {
  *placed_now = false;
  if (!InMessage(address, size) || (role == Role::Object && address % alignof(void*) != 0)) {
    return false;
  }
  // With 8-byte pointers, the claim at 0 covers bytes 0 to 7: a request at 8 is free, while one at
  // 4 overlaps without matching and is refused.
  for (const auto& [at, claimed] : claims_) {
    if (at < address + size && address < at + claimed.size) {
      return at == address && claimed.role == role && claimed.size == size;
    }
  }
  claims_[address] = {role, size};
  *placed_now = true;
  return true;
}

// Has three outcomes: unsafe when the object's table word cannot be claimed, no entry when the
// lookup simply fails, or a pointer into the stored type's entries.
Model::Resolution Model::FindField(const std::u16string& component, std::uint64_t object,
                                   const Entry* previous) {
  // Which table: the declared type of the previous entry, or the type that the object
  // at `object` reports through its table word.
  std::uint32_t type_id = 0;
  // A declared type is used without claiming the object's table word, so this step succeeds even
  // where no such word could be placed.
  if (previous != nullptr && (previous->flags & quiran::DeclaredTypeFlag) != 0) {
    type_id = previous->type_code;
  } else {
    bool placed = false;
    if (!Take(object, sizeof(void*), Role::Object, &placed)) {
      return {true, nullptr};
    }
    if (placed) {
      const std::uint32_t reported = choices_.object_type();
      message_.SetObjectHeader(static_cast<std::uint32_t>(object), reported);
      object_types_[object] = reported;
    }
    type_id = object_types_.at(object);
  }
  const Type* type = TypeOf(type_id);
  if (type == nullptr || !type->has_table) {
    return {};
  }
  // The first entry whose name the kernel compares equal; the scan ends at the first
  // terminator, the kernel's own after the last entry or an earlier one. The simulated
  // kernel converts every name and component that scenarios hold (all are short and in
  // its code pages), so no entry drops out through a refused conversion.
  for (const Entry& entry : type->entries) {
    // Compares the whole flags value, so an entry with further bits set does not end the scan.
    if (entry.flags == quiran::FieldTableEnd) {
      return {};
    }
    // An entry without a name matches an empty component, just as one with an empty name does.
    const std::u16string name = entry.name ? NameText(*entry.name) : std::u16string();
    if (name == component) {
      return {false, &entry};
    }
  }
  return {};
}

Model::PathPlan Model::Resolve(const std::u16string& path) {
  // Starting with one component makes an empty path a lookup of the empty name; "a..b" gives "a",
  // "" and "b".
  std::vector<std::u16string> components(1);
  for (char16_t unit : path) {
    if (unit == u'.') {
      components.emplace_back();
    } else {
      components.back().push_back(unit);
    }
  }
  PathPlan plan;
  std::uint64_t object = 0;
  const Entry* previous = nullptr;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const Resolution found = FindField(components[i], object, previous);
    if (found.unsafe) {
      plan.safe = false;
      return plan;
    }
    const bool last = i + 1 == components.size();
    // A path that breaks off, and a last component without an entry, both fail.
    if (found.entry == nullptr ||
        (!last && found.entry->type_code < quiran::FirstStructureTypeCode)) {
      return plan;
    }
    if (!last) {
      // Nested structures lie inline, so offsets add up and no pointer is followed: offsets 16 and
      // then 8 put the field at 24.
      object += found.entry->offset;
      previous = found.entry;
      continue;
    }
    const Entry& entry = *found.entry;
    plan.type_code = entry.type_code;
    plan.address = object + entry.offset;
    plan.size = entry.size;
    std::uint64_t width = 0;
    switch (entry.type_code) {
      case quiran::FieldType::UInt8:
        width = 1;
        break;
      case quiran::FieldType::UInt16:
      case quiran::FieldType::Int16:
        width = 2;
        break;
      case quiran::FieldType::Int32:
      case quiran::FieldType::UInt32:
        width = 4;
        break;
      case quiran::FieldType::Int64:
        width = 8;
        break;
      case quiran::FieldType::Bytes:
        width = entry.size;
        break;
      // Only text claims its bytes, since its pointer must come from a placed record and not from
      // arbitrary memory. The other kinds need just the range check and may overlap claimed bytes.
      case quiran::FieldType::Text: {
        bool placed = false;
        if (!Take(plan.address, sizeof(quiran::KernelText), Role::Text, &placed)) {
          plan.safe = false;
          return plan;
        }
        if (placed) {
          const quiran::KernelText record = choices_.text_record();
          message_.SetTextRecord(static_cast<std::uint32_t>(plan.address), record.text,
                                 record.length);
        }
        // Provisional: Expect still turns this into a failure if the record's length is too large.
        plan.result = ulk::ResultOk;
        return plan;
      }
      default:
        return plan;  // no value for any other code, structures included
    }
    // A run of no bytes reads nothing, wherever it lies.
    if (width != 0 && !InMessage(plan.address, width)) {
      plan.safe = false;
      return plan;
    }
    plan.result = ulk::ResultOk;
  }
  return plan;
}

// Must run before Expect is asked about the same path, as the lookup there has no fallback.
void Model::Plan(const std::u16string& path) {
  if (plans_.count(path) == 0) {
    plans_.emplace(path, Resolve(path));
  }
}

namespace {

template <class Value>
Value At(const unsigned char* memory) {
  Value value;
  // Copied bytewise because a field's offset need not suit the alignment of its type.
  std::memcpy(&value, memory, sizeof(value));
  return value;
}

}  // namespace

Answer Model::Expect(const std::u16string& path) const {
  const PathPlan& plan = plans_.at(path);
  Answer answer;
  answer.safe = plan.safe;
  answer.result = plan.result;
  if (!plan.safe || plan.result != ulk::ResultOk) {
    return answer;
  }
  const unsigned char* field = message_.data() + plan.address;
  // Narrow kinds widen by their own signedness: bytes FF FF give 65535 as UInt16 but -1 as Int16.
  // UInt32 is read as signed, so FF FF FF FF also gives -1.
  switch (plan.type_code) {
    case quiran::FieldType::UInt8:
      answer.value = sim::ValueRecord::Int32(At<std::uint8_t>(field));
      break;
    case quiran::FieldType::UInt16:
      answer.value = sim::ValueRecord::Int32(At<std::uint16_t>(field));
      break;
    case quiran::FieldType::Int16:
      answer.value = sim::ValueRecord::Int32(At<std::int16_t>(field));
      break;
    case quiran::FieldType::Int32:
    case quiran::FieldType::UInt32:
      answer.value = sim::ValueRecord::Int32(At<std::int32_t>(field));
      break;
    case quiran::FieldType::Int64:
      answer.value = sim::ValueRecord::Int64(At<std::int64_t>(field));
      break;
    case quiran::FieldType::Bytes:
      answer.value = sim::ValueRecord::Bytes(std::vector<std::uint8_t>(field, field + plan.size));
      break;
    default: {
      const auto record = At<quiran::KernelText>(field);
      // Tested before the length, so a null pointer gives empty text whatever length the record
      // states.
      if (record.text == nullptr) {
        answer.value = sim::ValueRecord::Text(u"");
      } else if (record.length > ulk::wstring_t::max_length) {
        answer.result = ulk::ResultFailed;  // no string holds it: the copy fails
      } else {
        answer.value = sim::ValueRecord::Text(sim::ToU16(record.text, record.length));
      }
      break;
    }
  }
  return answer;
}

}  // namespace view_model
