#include "sim/view_model/view_model.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/text_functions.h"
#include "sim/kernel/type_codes.h"
#include "sim/utf8.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/variant.h"

#include <cstring>

namespace sim::view_model {

std::u16string NameText(const std::string& name) {
  std::u16string text = DecodeUtf8(name);
  if (text.size() > quiran::KernelTextMaxLength) {
    text.resize(quiran::KernelTextMaxLength);
  }
  return text;
}

Types TypesById(std::vector<Type> types) {
  Types by_id;
  for (Type& type : types) {
    const std::uint32_t id = type.id;
    by_id.emplace(id, std::move(type));
  }
  return by_id;
}

std::optional<std::uint32_t> BuiltLayout::ObjectAt(std::uint64_t address) {
  if (address > message_.size()) {
    return std::nullopt;
  }
  return message_.object_type(static_cast<std::uint32_t>(address));
}

Model::Model(const Types& types, const StructureBuilder& message, Layout& layout)
    : types_(types), message_(message), layout_(layout) {}

const Type* Model::TypeOf(std::uint32_t id) const {
  const auto found = types_.find(id);
  return found == types_.end() ? nullptr : &found->second;
}

bool Model::InMessage(std::uint64_t address, std::uint64_t size) const {
  return address <= message_.size() && size <= message_.size() - address;
}

Model::Resolution Model::FindField(const std::u16string& component, std::uint64_t object,
                                   const Field* previous, const KernelFaults& faults) {
  // Which table: the declared type of the previous entry, or the type that the object
  // at `object` reports through its table word.
  std::uint32_t type_id = 0;
  if (previous != nullptr && (previous->flags & quiran::DeclaredTypeFlag) != 0) {
    type_id = previous->type_code;
  } else {
    const std::optional<std::uint32_t> reported = layout_.ObjectAt(object);
    if (!reported) {
      return {true, nullptr};
    }
    type_id = *reported;
  }
  const Type* type = TypeOf(type_id);
  if (type == nullptr || !type->has_table || faults.descriptors.count(type_id) != 0) {
    return {};
  }
  // The first entry whose name the kernel compares equal; the scan ends at the first
  // terminator, the kernel's own after the last entry or an earlier one. The kernel
  // converts at most 0xFFFF units of either text. The simulated kernel converts every
  // name and component (all are in its code pages), so no entry drops out through a
  // refused conversion; one without a text function matches nothing.
  const std::u16string text = component.substr(0, quiran::KernelTextMaxLength);
  for (const Field& entry : type->entries) {
    if (entry.flags == quiran::FieldTableEnd) {
      return {};
    }
    if (blind_comparisons_ != 0) {
      --blind_comparisons_;
      continue;
    }
    const std::u16string name = entry.name ? NameText(*entry.name) : std::u16string();
    if (name == text) {
      return {false, &entry};
    }
  }
  return {};
}

Model::PathPlan Model::Resolve(const std::u16string& path, const KernelFaults& faults) {
  blind_comparisons_ = faults.unresolved;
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
  const Field* previous = nullptr;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const Resolution found = FindField(components[i], object, previous, faults);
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
      object += found.entry->offset;
      previous = found.entry;
      continue;
    }
    const Field& entry = *found.entry;
    plan.type_code = entry.type_code;
    plan.address = object + entry.offset;
    plan.size = entry.size;
    const TypeCode* code = FindTypeCode(entry.type_code);
    if (code == nullptr) {
      return plan;  // no value for any other code, structures included
    }
    if (code->kind == ValueKind::Text) {
      if (!InMessage(plan.address, sizeof(quiran::KernelText)) || !layout_.TextAt(plan.address)) {
        plan.safe = false;
        return plan;
      }
      plan.result = ulk::ResultOk;
      return plan;
    }
    const std::uint64_t width = code->kind == ValueKind::Bytes ? entry.size : code->width;
    // A run of no bytes reads nothing, wherever it lies.
    if (width != 0 && !InMessage(plan.address, width)) {
      plan.safe = false;
      return plan;
    }
    plan.result = ulk::ResultOk;
  }
  return plan;
}

void Model::Plan(const std::u16string& path) {
  if (plans_.count(path) == 0) {
    plans_.emplace(path, Resolve(path, KernelFaults()));
  }
}

Answer Model::Expect(const std::u16string& path) const {
  return AnswerFor(plans_.at(path));
}

Answer Model::Check(const std::u16string& path, const KernelFaults& faults) {
  return AnswerFor(Resolve(path, faults));
}

namespace {

template <class Value>
Value At(const unsigned char* memory) {
  Value value;
  std::memcpy(&value, memory, sizeof(value));
  return value;
}

/// The integer of `code.width` bytes at `memory` (every target is little-endian),
/// extended to 64 bits as
/// the code says.
std::int64_t Integer(const unsigned char* memory, const TypeCode& code) {
  std::uint64_t bits = 0;
  for (std::uint32_t i = 0; i < code.width; ++i) {
    bits |= static_cast<std::uint64_t>(memory[i]) << (8 * i);
  }
  const std::uint32_t unused = 64 - 8 * code.width;
  if (code.is_signed && unused != 0) {
    return static_cast<std::int64_t>(bits << unused) >> unused;
  }
  return static_cast<std::int64_t>(bits);
}

}  // namespace

Answer Model::AnswerFor(const PathPlan& plan) const {
  Answer answer;
  answer.safe = plan.safe;
  answer.result = plan.result;
  if (!plan.safe || plan.result != ulk::ResultOk) {
    return answer;
  }
  const unsigned char* field = message_.data() + plan.address;
  const TypeCode& code = *FindTypeCode(plan.type_code);
  switch (code.kind) {
    case ValueKind::Int32:
      answer.value = ValueRecord::Int32(static_cast<std::int32_t>(Integer(field, code)));
      break;
    case ValueKind::Int64:
      answer.value = ValueRecord::Int64(Integer(field, code));
      break;
    case ValueKind::Bytes:
      answer.value = ValueRecord::Bytes(std::vector<std::uint8_t>(field, field + plan.size));
      break;
    case ValueKind::Text: {
      const auto record = At<quiran::KernelText>(field);
      if (record.text == nullptr) {
        answer.value = ValueRecord::Text(u"");
      } else if (record.length > ulk::wstring_t::max_length) {
        answer.result = ulk::ResultFailed;  // no string holds it: the copy fails
      } else {
        answer.value = ValueRecord::Text(ToU16(record.text, record.length));
      }
      break;
    }
  }
  return answer;
}

}  // namespace sim::view_model
