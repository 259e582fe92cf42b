/* C++17 only (empty for C and older C++): an owning value over ulk_variant_t, for a
 * host's sink written in C++.
 *
 *   ulk::VariantValue value;
 *   if (view->GetValue(ULK_WIDE("header.count"), value.out()) == ulk::ResultOk) {
 *     if (const std::optional<std::int32_t> count = value.int32()) { ... }
 *   }
 *
 * It disposes of what it holds through ulkVariantClear (quiran_bridge/variant.h), when
 * destroyed and before each out(). Header-only: nothing of the module or the kit is
 * linked. Move-only, since a copy allocates and can fail: CopyFrom says whether it
 * succeeded. Not thread-safe: one thread at a time, as every variant. */
#ifndef QUIRAN_BRIDGE_VARIANT_VALUE_H
#define QUIRAN_BRIDGE_VARIANT_VALUE_H

#include "quiran_bridge/variant.h"

#if defined(__cplusplus) && \
    (__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ulk {

class VariantValue {
 public:
  /// Bytes of a byte-vector value: `size` bytes at `data` (null when there are none).
  struct Bytes {
    const std::uint8_t* data;
    std::uint32_t size;
  };

  VariantValue() noexcept { ulkVariantInit(&value_); }
  ~VariantValue() { ulkVariantClear(&value_); }

  /// Takes over what `other` holds; `other` is left empty.
  VariantValue(VariantValue&& other) noexcept : value_(other.value_) {
    ulkVariantInit(&other.value_);
  }
  VariantValue& operator=(VariantValue&& other) noexcept {
    if (this != &other) {
      ulkVariantClear(&value_);
      value_ = other.value_;
      ulkVariantInit(&other.value_);
    }
    return *this;
  }
  VariantValue(const VariantValue&) = delete;
  VariantValue& operator=(const VariantValue&) = delete;

  /// Replaces what this holds with an independent copy of `other`'s value. false, and
  /// empty, when memory runs out.
  bool CopyFrom(const VariantValue& other) noexcept {
    if (this == &other) {
      return true;
    }
    ulkVariantClear(&value_);
    return ulkVariantCopy(&value_, &other.value_) != 0;
  }

  /// For IStorage::GetValue: disposes of the current value first, so the variant is empty.
  variant_t* out() noexcept {
    ulkVariantClear(&value_);
    return reinterpret_cast<variant_t*>(&value_);
  }
  /// The C form, for ulkVariant* functions and C interfaces.
  ulk_variant_t* c_value() noexcept { return &value_; }
  const ulk_variant_t* c_value() const noexcept { return &value_; }

  /// One of the ULK_VARIANT_* kinds.
  std::uint32_t kind() const noexcept { return value_.kind; }
  bool empty() const noexcept { return value_.kind == ULK_VARIANT_EMPTY; }
  void clear() noexcept { ulkVariantClear(&value_); }

  /// Each accessor gives the value when it is of that kind, else nothing.
  std::optional<std::int32_t> int32() const noexcept {
    std::int32_t result = 0;
    return ulkVariantGetInt32(&value_, &result) != 0 ? std::optional<std::int32_t>(result)
                                                     : std::nullopt;
  }
  std::optional<std::int64_t> int64() const noexcept {
    std::int64_t result = 0;
    return ulkVariantGetInt64(&value_, &result) != 0 ? std::optional<std::int64_t>(result)
                                                     : std::nullopt;
  }
  /// UTF-16 code units, zeros among them included; valid while this holds the value.
  std::optional<std::basic_string_view<ulk_wchar16>> text() const noexcept {
    const ulk_wchar16* units = nullptr;
    std::uint32_t length = 0;
    if (ulkVariantGetText(&value_, &units, &length) == 0) {
      return std::nullopt;
    }
    return std::basic_string_view<ulk_wchar16>(units, length);
  }
  /// Valid while this holds the value.
  std::optional<Bytes> bytes() const noexcept {
    Bytes result{nullptr, 0};
    if (ulkVariantGetBytes(&value_, &result.data, &result.size) == 0) {
      return std::nullopt;
    }
    return result;
  }

 private:
  ulk_variant_t value_;
};

}  // namespace ulk

#endif /* C++17 */

#endif /* QUIRAN_BRIDGE_VARIANT_VALUE_H */
