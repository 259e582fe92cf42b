// A C++17 translation unit that a host's sink starts from: the public headers alone,
// with the owning value type, found through pkg-config. Reads a value with no cast.
#include <quiran_bridge/quiran_bridge.h>
#include <quiran_bridge/variant_value.h>

#include <cstdint>
#include <optional>

std::int32_t quiran_bridge_value_check(ulk::IStorage* view) {
  ulk::VariantValue value;
  if (view->GetValue(ULK_WIDE("header.count"), value.out()) != ulk::ResultOk) {
    return -1;
  }
  return value.int32().value_or(-1);
}
