// The base of every interface: two counting operations and the interface query.
#pragma once

#include "contracts/base.h"
#include "contracts/identifiers.h"

namespace ulk {

/// Slots 0-2 of every table. No interface has a virtual destructor: it would add
/// slots that a host built with another compiler does not have.
class IObject {
 public:
  /// Returns the new count; statically held objects count nothing and return 0.
  virtual std::int32_t ULK_CALL AddRef() = 0;
  virtual std::int32_t ULK_CALL Release() = 0;
  virtual Result ULK_CALL QueryInterface(InterfaceId iid, void** out) = 0;

 protected:
  IObject() = default;
  IObject(const IObject&) = default;
  IObject& operator=(const IObject&) = default;
  ~IObject() = default;
};

}  // namespace ulk
