// The class factory interface that the module hands out.
#pragma once

#include "contracts/host_services.h"

namespace ulk {

class IObjectFactory : public IObject {
 public:
  virtual Result ULK_CALL CreateInstance(IServiceLocator* locator, InterfaceId iid, void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

}  // namespace ulk
