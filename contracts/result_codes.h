// The module's own result codes.
#pragma once

#include "contracts/base.h"

namespace ulk {

namespace detail {
constexpr Result ResultFromBits(std::uint32_t bits) {
  return static_cast<Result>(bits);
}
}  // namespace detail

constexpr Result ResultOk = 0;
constexpr Result ResultNoInterface = detail::ResultFromBits(0x80000001u);
constexpr Result ResultOutOfMemory = detail::ResultFromBits(0x80000041u);
constexpr Result ResultNotImplemented = detail::ResultFromBits(0x80000042u);
constexpr Result ResultNotFound = detail::ResultFromBits(0x80000043u);
constexpr Result ResultFailed = detail::ResultFromBits(0x8000004Bu);
constexpr Result ResultPureCall = detail::ResultFromBits(0x800000C2u);

}  // namespace ulk
