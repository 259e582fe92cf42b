// The class factory of a component class T. It holds no state; one static instance
// serves the whole module.
#pragma once

#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/objbase/counted_object.h"
#include "ulk/rtl/objbase/locator_object_factory.h"
#include "ulk/rtl/objbase/object_root.h"
#include "ulk/rtl/ref_ptr.h"

namespace ulk {

template <class T>
class GenericObjectFactory : public ObjectRootEx<NoServiceStrategy>, public IObjectFactory {
 public:
  using Product = Object<T, LocatorObjectFactory>;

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

  /// Creates a counted T, initialises it and hands out the interface asked for. No
  /// object survives a failure.
  Result ULK_CALL CreateInstance(IServiceLocator* locator, InterfaceId iid, void** out) override {
    if (out == nullptr) {
      return ResultFailed;
    }
    *out = nullptr;
    if (locator == nullptr) {
      return ResultFailed;
    }
    Product* object = nullptr;
    const Result created = LocatorObjectFactory::Create(locator, &object);
    if (Failed(created)) {
      return created;
    }
    // The creation reference, given up on every way out.
    const RefPtr<Product> creation = RefPtr<Product>::Adopt(object);
    const Result initialised = object->Init();
    if (Failed(initialised)) {
      return initialised;
    }
    return object->QueryInterface(iid, out);
  }
};

}  // namespace ulk
