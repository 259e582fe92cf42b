// A statically held object: its counting operations count nothing.
#pragma once

#include "quiran_bridge/base.h"

#include <cstdint>

namespace ulk {

template <class T>
class AutoObject final : public T {
 public:
  constexpr AutoObject() = default;

  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
};

}  // namespace ulk
