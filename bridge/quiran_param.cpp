#include "bridge/quiran_param.h"

#include "bridge/field_name_match.h"
#include "bridge/kernel_root.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/variant.h"
#include "ulk/rtl/vector.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace kd {

namespace {

// A component before the last, copied with the terminator that the kernel's conversion
// wants: on the stack when shorter than 256 units, else in one heap block, which goes
// back with the copy. Longer names are rare.
class ComponentCopy {
 public:
  ComponentCopy(const ulk::wchar16* begin, std::size_t length) {
    ulk::wchar16* room = inline_;
    if (length >= InlineUnits) {
      heap_.reset(new ulk::wchar16[length + 1]);
      room = heap_.get();
    }
    std::memcpy(room, begin, length * sizeof(ulk::wchar16));
    room[length] = 0;
    text_ = room;
  }
  ComponentCopy(const ComponentCopy&) = delete;
  ComponentCopy& operator=(const ComponentCopy&) = delete;

  const ulk::wchar16* text() const { return text_; }

 private:
  static constexpr std::size_t InlineUnits = 256;  // the terminator included

  ulk::wchar16 inline_[InlineUnits];
  std::unique_ptr<ulk::wchar16[]> heap_;
  const ulk::wchar16* text_;
};

template <class Value>
Value ReadField(const unsigned char* field) {
  Value value;
  std::memcpy(&value, field, sizeof(value));  // fields need not be aligned
  return value;
}

// Stores the field of a basic type code into `out`; false for any other code.
bool StoreField(const quiran::FieldDescriptor& entry, const unsigned char* field,
                ulk::variant_t& out) {
  // 32-bit fields, the common case, before the switch: its jump table is an indirect
  // branch for the processor to predict on every value, and where the table's jump lands
  // in the module's code decides which other branches it collides with.
  if (entry.type_code == quiran::FieldType::Int32 || entry.type_code == quiran::FieldType::UInt32) {
    out.assign(ReadField<std::int32_t>(field));
    return true;
  }
  switch (entry.type_code) {
    case quiran::FieldType::UInt8:
      out.assign(static_cast<std::int32_t>(ReadField<std::uint8_t>(field)));
      return true;
    case quiran::FieldType::UInt16:
      out.assign(static_cast<std::int32_t>(ReadField<std::uint16_t>(field)));
      return true;
    case quiran::FieldType::Int16:
      out.assign(static_cast<std::int32_t>(ReadField<std::int16_t>(field)));
      return true;
    case quiran::FieldType::Int64:
      out.assign(ReadField<std::int64_t>(field));
      return true;
    case quiran::FieldType::Bytes: {
      ulk::vector_t bytes;
      bytes.resize(entry.size);
      if (entry.size != 0) {
        std::memcpy(bytes.data(), field, entry.size);
      }
      out.assign(bytes);
      return true;
    }
    case quiran::FieldType::Text: {
      const auto text = ReadField<quiran::KernelText>(field);
      const ulk::wchar16* begin = text.text;
      // std::bad_cast is the framework's own report of a text that no string can take;
      // GetValue ends it as ResultFailed, so it never reaches the sink.
      // Longer than any string can hold, or running past the end of the address space:
      // refused before `begin + length` can wrap, as it would in a 32-bit process.
      if (begin != nullptr) {
        const std::uintptr_t room =
            (UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(begin)) / sizeof(ulk::wchar16);
        if (text.length > ulk::wstring_t::max_length || text.length > room) {
          throw std::bad_cast();
        }
      }
      const ulk::wchar16* end = begin != nullptr ? begin + text.length : nullptr;
      ulk::wstring_t copy;
      if (ulk::Failed(copy.assign(begin, end))) {
        throw std::bad_cast();
      }
      out.assign(copy);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

ulk::Result ULK_CALL CQuiranParam::QueryInterface(ulk::InterfaceId, void**) {
  return ulk::ResultNotFound;
}

ulk::Result ULK_CALL CQuiranParam::CreateStorage(const ulk::wchar16*, ulk::IStorage**) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::OpenStorage(const ulk::wchar16*, ulk::IStorage**) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::DeleteStorage(const ulk::wchar16*) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::EnumStorages(const ulk::wchar16*, ulk::IObject**) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::EnumValues(const ulk::wchar16*, ulk::IObject**) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::HasValue(const ulk::wchar16*) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::GetValueKind(const ulk::wchar16*, std::uint32_t*) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::SetValue(const ulk::wchar16*, const ulk::variant_t*) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::DeleteValue(const ulk::wchar16*) {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::Flush() {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::Revert() {
  return ulk::ResultNotImplemented;
}
ulk::Result ULK_CALL CQuiranParam::Close() {
  return ulk::ResultNotImplemented;
}

ulk::Result ULK_CALL CQuiranParam::GetValue(const ulk::wchar16* path, ulk::variant_t* out) {
  if (path == nullptr || out == nullptr) {
    return ulk::ResultFailed;
  }
  // The sink may be built by another compiler: no exception goes back to it.
  try {
    return ReadValue(path, *out);
  } catch (const std::bad_alloc&) {
    return ulk::ResultOutOfMemory;
  } catch (const std::length_error&) {
    return ulk::ResultOutOfMemory;
  } catch (...) {
    return ulk::ResultFailed;
  }
}

ulk::Result CQuiranParam::ReadValue(const ulk::wchar16* path, ulk::variant_t& out) const {
  auto* object = static_cast<unsigned char*>(structure_);
  const quiran::FieldDescriptor* previous = nullptr;
  const ulk::wchar16* start = path;
  for (;;) {
    const ulk::wchar16* stop = start;
    while (*stop != 0 && *stop != ULK_WIDE('.')) {
      ++stop;
    }
    if (*stop == 0) {
      // The last component ends where the path does, zero-terminated in place.
      const quiran::FieldDescriptor* entry = FindField(start, object, previous);
      if (entry == nullptr) {
        return ulk::ResultFailed;
      }
      return StoreField(*entry, object + entry->offset, out) ? ulk::ResultOk : ulk::ResultFailed;
    }
    const quiran::FieldDescriptor* entry;
    {
      const ComponentCopy component(start, static_cast<std::size_t>(stop - start));
      entry = FindField(component.text(), object, previous);
    }
    // Only a structure field leads further along the path.
    if (entry == nullptr || entry->type_code < quiran::FirstStructureTypeCode) {
      return ulk::ResultFailed;
    }
    object += entry->offset;
    previous = entry;
    start = stop + 1;
  }
}

const quiran::FieldDescriptor* CQuiranParam::FindField(
    const ulk::wchar16* component, unsigned char* object,
    const quiran::FieldDescriptor* previous) const {
  // A declared code is a type of the message's own kernel (root_); object ids go to kernel_root.
  const quiran::StructureDescriptor* descriptor = nullptr;
  if (previous != nullptr && (previous->flags & quiran::DeclaredTypeFlag) != 0) {
    // The entry names the nested type itself; the object is not asked.
    if (root_->FindStructureDescriptor(&descriptor, previous->type_code) != 0) {
      return nullptr;
    }
  } else {
    quiran::KernelObject* root = kernel_root.load(std::memory_order_relaxed);
    if (root == nullptr) {
      return nullptr;
    }
    const std::uint32_t type_id = quiran::StructureTypeId(object);
    root->FindStructureDescriptor(&descriptor, type_id);  // a null output says enough
  }
  if (descriptor == nullptr || descriptor->fields == nullptr) {
    return nullptr;
  }
  for (const quiran::FieldDescriptor* entry = descriptor->fields;
       entry->flags != quiran::FieldTableEnd; ++entry) {
    if (FieldNameMatches(component, *entry)) {
      return entry;
    }
  }
  return nullptr;
}

}  // namespace kd
