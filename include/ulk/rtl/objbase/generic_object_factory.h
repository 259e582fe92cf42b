// The class factory of a component class T. It holds no state; one static instance
// serves the whole module.
#pragma once

#include "contracts/object_factory.h"
#include "contracts/result_codes.h"
#include "ulk/rtl/objbase/object_root.h"

namespace ulk {

template <class T>
class GenericObjectFactory : public ObjectRootEx<NoServiceStrategy>, public IObjectFactory {
 public:
  constexpr GenericObjectFactory() = default;

  Result ULK_CALL QueryInterface(InterfaceId iid, void** out) override {
    if (out == nullptr) {
      return ResultFailed;
    }
    if (iid != IObjectInterfaceId && iid != IObjectFactoryInterfaceId) {
      *out = nullptr;
      return ResultNoInterface;
    }
    *out = static_cast<IObjectFactory*>(this);
    AddRef();
    return ResultOk;
  }

  // Creation of bridges is not built yet: the factory hands out nothing.
  Result ULK_CALL CreateInstance(IServiceLocator* /*locator*/, InterfaceId /*iid*/,
                                 void** out) override {
    if (out == nullptr) {
      return ResultFailed;
    }
    *out = nullptr;
    return ResultNotImplemented;
  }
};

}  // namespace ulk
