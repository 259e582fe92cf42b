// An IObject that only counts its references, for tests of what holds one.
#pragma once

#include "quiran_bridge/iobject.h"
#include "sim/host/counted_host_object.h"

namespace test_support {

/// Owned by the test: a count that reaches 0 deletes nothing.
class CountingObject final : public sim::CountedHostObject<ulk::IObject> {
 public:
  CountingObject() = default;
};

}  // namespace test_support
