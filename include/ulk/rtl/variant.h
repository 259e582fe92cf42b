// The host framework's tagged value: a kind code and a payload, exchanged with the host
// by address, so its layout is part of the binary interface.
#pragma once

#include "quiran_bridge/base.h"
#include "quiran_bridge/iobject.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/ref_ptr.h"
#include "ulk/rtl/vector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace ulk {

namespace detail {
struct VariantLayout;
}

/// Holds nothing to release.
constexpr std::uint32_t EmptyKind = 0;
constexpr std::uint32_t Int32Kind = 9;
constexpr std::uint32_t Int64Kind = 10;
/// A counted `IObject*`, or null.
constexpr std::uint32_t ObjectKind = 13;
/// A string with the wide string's layout; the module never stores one.
constexpr std::uint32_t StringKind = 14;
constexpr std::uint32_t WideStringKind = 15;
constexpr std::uint32_t ByteVectorKind = 4103;

/// A kind and a payload that holds a valid object of the form that the kind names. The
/// host constructs and disposes of variants: the type has no constructor or destructor
/// of its own, and `variant_t v{}` is an empty variant (kind 0). The payload of the
/// module's kinds is released by `clear`, exactly once.
///
/// Assignments leave the variant as it was when they fail. One that changes the kind
/// builds the new payload aside before it releases the old one, which may own the source
/// (a kind 14 string assigned to itself, an object that owns the text), and installs it
/// after.
///
/// A host moves a variant by copying its bytes (a plain assignment of the C layout), so a
/// held string is reused or released by what its capacity says, never by where its
/// `data` points.
class alignas(8) variant_t {
 public:
  variant_t() = default;
  // Copying the bytes would share the payload's buffer and allocator reference.
  variant_t(const variant_t&) = delete;
  variant_t& operator=(const variant_t&) = delete;

  std::uint32_t kind() const noexcept { return kind_; }

  /// The payload read as a form; each requires the matching kind.
  std::int32_t int32_value() const noexcept { return Read<std::int32_t>(); }
  std::int64_t int64_value() const noexcept { return Read<std::int64_t>(); }
  IObject* object_value() const noexcept { return Read<IObject*>(); }
  const wstring_t& string_value() const noexcept { return *StringPayload(); }
  const vector_t& bytes_value() const noexcept { return *VectorPayload(); }

  variant_t& assign(std::int32_t value) noexcept {
    if (kind_ != Int32Kind) {
      ReleasePayload();
      kind_ = Int32Kind;
    }
    Write(value);
    return *this;
  }

  variant_t& assign(std::int64_t value) noexcept {
    if (kind_ != Int64Kind) {
      ReleasePayload();
      kind_ = Int64Kind;
    }
    Write(value);
    return *this;
  }

  /// A copy of `text`. A held wide string is reused with its buffer and allocator;
  /// otherwise the copy takes its buffer from the process heap, never `text`'s allocator.
  variant_t& assign(const wstring_t& text) {
    if (kind_ == WideStringKind) {
      wstring_t& held = HeldString();
      const wstring_t::size_type count = text.length();
      if (count > held.length()) {
        held.resize_extra_at(count - held.length(), held.length());
      } else {
        held.resize(count);  // shorter: keeps the buffer, writes the terminator
      }
      if (count != 0) {
        std::memmove(held.data(), text.data(), std::size_t{count} * sizeof(wchar16));
      }
      return *this;
    }
    wstring_t copy(text, RefPtr<IAllocator>());
    clear();
    InstallString(copy);
    kind_ = WideStringKind;
    return *this;
  }

  /// A copy of `bytes` in a fresh buffer of exactly its size, with its allocator.
  variant_t& assign(const vector_t& bytes) {
    if (kind_ == ByteVectorKind) {
      vector_t copy(bytes, bytes.allocator_holder());
      VectorPayload()->exchange(copy);
      return *this;  // the old buffer and allocator leave with `copy`
    }
    if (kind_ == EmptyKind || kind_ == Int32Kind || kind_ == Int64Kind) {
      // Nothing to release, and nothing that could own `bytes`: built in place, as a copy
      // built aside and moved in at once is read back before its stores have landed.
      unsigned char held[sizeof(payload_)];
      std::memcpy(held, payload_, sizeof(held));
      try {
        ::new (static_cast<void*>(payload_)) vector_t(bytes, bytes.allocator_holder());
      } catch (...) {
        std::memcpy(payload_, held, sizeof(held));
        throw;
      }
      kind_ = ByteVectorKind;
      return *this;
    }
    vector_t copy(bytes, bytes.allocator_holder());
    clear();
    InstallVector(copy);
    kind_ = ByteVectorKind;
    return *this;
  }

  /// Releases the payload by kind; the kind itself stays, so the caller writes a new
  /// payload and kind (or kind 0) next.
  void clear() noexcept {
    const std::uint32_t kind = kind_;
    // An object or a string; compilers make the two comparisons one.
    if (kind >= ObjectKind && kind <= WideStringKind) {
      if (kind == ObjectKind) {
        ReleaseObject();
      } else {
        HeldString().~wstring_t();
      }
    } else if (kind == ByteVectorKind) {
      VectorPayload()->~vector_t();
    }
  }

  /// For hosts, which build and read the kinds the module does not know: the raw
  /// payload, and the kind set without touching it.
  void* payload() noexcept { return payload_; }
  const void* payload() const noexcept { return payload_; }
  void set_kind(std::uint32_t kind) noexcept { kind_ = kind; }

 private:
  friend struct detail::VariantLayout;

  void ReleaseObject() noexcept {
    if (IObject* object = object_value()) {
      object->Release();
    }
  }

  /// Moves `copy`, which has no allocator, into the payload; `copy` is left empty. Short
  /// text fits inside the new string, so copying it allocates nothing. A string with a
  /// buffer of its own and no allocator has no pointer into itself, so its bytes move as
  /// they are, the layout being fixed by the binary interface.
  void InstallString(wstring_t& copy) noexcept {
    if (copy.uses_inline_buffer()) {
      ::new (static_cast<void*>(payload_)) wstring_t();
      StringPayload()->append(copy.length(), copy.data());
      return;
    }
    std::memcpy(payload_, static_cast<const void*>(&copy), sizeof(wstring_t));
    ::new (static_cast<void*>(&copy)) wstring_t();  // the buffer now belongs to the payload
  }

  /// Moves `copy` into the payload, which holds no object; `copy` is left without buffer
  /// or allocator. A vector has no pointer into itself, so its bytes move as they are,
  /// and the payload takes over the copy's one allocator reference.
  void InstallVector(vector_t& copy) noexcept {
    std::memcpy(payload_, static_cast<const void*>(&copy), sizeof(vector_t));
    ::new (static_cast<void*>(&copy)) vector_t();  // the buffer now belongs to the payload
  }

  /// The held string, about to be reused or destroyed. The host may have moved the
  /// variant by copying its bytes, which leaves a short text's `data` in the variant it
  /// came from: the string is first pointed at its own inline buffer, so that nothing is
  /// written into, or freed from, another variant.
  wstring_t& HeldString() noexcept {
    wstring_t& held = *StringPayload();
    held.rebind_inline_buffer();
    return held;
  }

  /// `clear`, then kind 0 until a new payload is in place.
  void ReleasePayload() noexcept {
    clear();
    kind_ = EmptyKind;
  }

  template <class Value>
  Value Read() const noexcept {
    Value value;
    std::memcpy(&value, payload_, sizeof(value));
    return value;
  }

  template <class Value>
  void Write(Value value) noexcept {
    std::memcpy(payload_, &value, sizeof(value));
  }

  wstring_t* StringPayload() noexcept {
    return std::launder(reinterpret_cast<wstring_t*>(payload_));
  }
  const wstring_t* StringPayload() const noexcept {
    return std::launder(reinterpret_cast<const wstring_t*>(payload_));
  }
  vector_t* VectorPayload() noexcept { return std::launder(reinterpret_cast<vector_t*>(payload_)); }
  const vector_t* VectorPayload() const noexcept {
    return std::launder(reinterpret_cast<const vector_t*>(payload_));
  }

  std::uint32_t kind_;
  alignas(8) unsigned char payload_[sizeof(wstring_t)];
};

namespace detail {
struct VariantLayout {
  static_assert(sizeof(wstring_t) >= sizeof(vector_t), "the string is the largest form");
  static_assert(alignof(wstring_t) <= 8 && alignof(vector_t) <= 8, "payload alignment suffices");
  static_assert(alignof(variant_t) == 8, "aligned to 8 on every target");
  static_assert(std::is_standard_layout_v<variant_t>, "hosts in other languages read it");
  static_assert(std::is_trivially_default_constructible_v<variant_t> &&
                    std::is_trivially_destructible_v<variant_t>,
                "the host constructs and disposes of it");
  static_assert(offsetof(variant_t, kind_) == 0, "kind at 0");
  static_assert(offsetof(variant_t, payload_) == 8, "payload at 8");
#if ULK_TARGET_32BIT
  static_assert(sizeof(variant_t) == 40, "40 bytes on 32-bit targets");
#else
  static_assert(sizeof(variant_t) == 48, "48 bytes off 32-bit");
#endif
};
}  // namespace detail

}  // namespace ulk
