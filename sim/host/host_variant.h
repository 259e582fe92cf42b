// How a host constructs, fills and disposes of a variant that it hands to the module.
// Header-only, so that any test or tool can use it without another library.
#pragma once

#include "quiran_bridge/iobject.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/variant.h"

#include <cstring>
#include <new>

namespace sim {

/// Constructs an empty variant (kind 0, payload zeroed) in `storage`.
inline ulk::variant_t* InitVariant(void* storage) noexcept {
  return ::new (storage) ulk::variant_t{};
}

/// Releases the payload by the variant's kind, then leaves it empty.
inline void DisposeVariant(ulk::variant_t* variant) noexcept {
  variant->clear();
  variant->set_kind(ulk::EmptyKind);
}

/// Stores `object` (may be null) with a counted reference of its own, as kind 13. The
/// variant must hold nothing yet: kind 0, or just disposed of.
inline void SetObject(ulk::variant_t* variant, ulk::IObject* object) noexcept {
  if (object != nullptr) {
    object->AddRef();
  }
  std::memcpy(variant->payload(), &object, sizeof(object));
  variant->set_kind(ulk::ObjectKind);
}

/// Builds a string payload of `kind` (14 or 15) from `text` with `allocator`, as a host
/// that fills the string kinds itself does. The variant must hold nothing yet.
inline void SetString(ulk::variant_t* variant, std::uint32_t kind, const ulk::wchar16* text,
                      const ulk::RefPtr<ulk::IAllocator>& allocator) {
  ::new (variant->payload()) ulk::wstring_t(text, allocator);
  variant->set_kind(kind);
}

/// A variant on the host's side of the call: empty at construction, disposed of at the
/// end of its scope.
class HostVariant {
 public:
  HostVariant() noexcept = default;
  ~HostVariant() { DisposeVariant(&value_); }
  HostVariant(const HostVariant&) = delete;
  HostVariant& operator=(const HostVariant&) = delete;

  ulk::variant_t* get() noexcept { return &value_; }
  ulk::variant_t& operator*() noexcept { return value_; }
  ulk::variant_t* operator->() noexcept { return &value_; }
  const ulk::variant_t* operator->() const noexcept { return &value_; }

 private:
  ulk::variant_t value_{};
};

}  // namespace sim
