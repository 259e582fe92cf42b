/* The class factory that ulkGetObjectFactory hands out, and the bridge's own interface. */
#ifndef QUIRAN_BRIDGE_OBJECT_FACTORY_H
#define QUIRAN_BRIDGE_OBJECT_FACTORY_H

#include "quiran_bridge/host_services.h"

ULK_C_BEGIN

/* Creates a bridge that takes its services from locator and hands out interface iid
 * (ULK_IID_IQUIRAN_SERVICE) with one counted reference in *out. Thread: any host thread;
 * bridges are independent of one another. */
typedef struct ulk_IObjectFactory ulk_IObjectFactory;
typedef struct ulk_IObjectFactoryVtbl {
  int32_t(ULK_CALL* AddRef)(ulk_IObjectFactory* self);
  int32_t(ULK_CALL* Release)(ulk_IObjectFactory* self);
  int32_t(ULK_CALL* QueryInterface)(ulk_IObjectFactory* self, uint32_t iid, void** out);
  int32_t(ULK_CALL* CreateInstance)(ulk_IObjectFactory* self, ulk_IServiceLocator* locator,
                                    uint32_t iid, void** out);
} ulk_IObjectFactoryVtbl;
struct ulk_IObjectFactory {
  const ulk_IObjectFactoryVtbl* lpVtbl;
};

ULK_C_END

#ifdef __cplusplus
namespace ulk {

class IObjectFactory : public IObject {
 public:
  virtual Result ULK_CALL CreateInstance(IServiceLocator* locator, InterfaceId iid, void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

}  // namespace ulk

ULK_SAME_INTERFACE_SHAPE(ulk::IObjectFactory, ulk_IObjectFactory);
#endif

#endif /* QUIRAN_BRIDGE_OBJECT_FACTORY_H */
