/* The host's services that the module asks for through the service locator: the
 * allocator, the tracer, the kernel's root provider and the message sink. A host
 * implements them; the module calls them. */
#ifndef QUIRAN_BRIDGE_HOST_SERVICES_H
#define QUIRAN_BRIDGE_HOST_SERVICES_H

#include "quiran_bridge/iobject.h"
#include "quiran_bridge/message_key.h"

#ifdef __cplusplus
namespace quiran {
struct KernelObject;
}
typedef quiran::KernelObject quiran_KernelObject;
namespace ulk {
class IStorage;
}
#else
typedef struct quiran_KernelObject quiran_KernelObject;
#endif

ULK_C_BEGIN

typedef struct ulk_IStorage ulk_IStorage;

/* Hands out the host's services by (interface id, service id). On success *out holds one
 * counted reference. A failing host leaves null or a counted reference, which the caller
 * releases as well. Called while a bridge is created, and for the message sink again on
 * the kernel's threads for every forwarded message: it must be safe on any thread. */
typedef struct ulk_IServiceLocator ulk_IServiceLocator;
typedef struct ulk_IServiceLocatorVtbl {
  int32_t(ULK_CALL* AddRef)(ulk_IServiceLocator* self);
  int32_t(ULK_CALL* Release)(ulk_IServiceLocator* self);
  int32_t(ULK_CALL* QueryInterface)(ulk_IServiceLocator* self, uint32_t iid, void** out);
  int32_t(ULK_CALL* GetService)(ulk_IServiceLocator* self, uint32_t iid, uint32_t service_id,
                                void** out);
} ulk_IServiceLocatorVtbl;
struct ulk_IServiceLocator {
  const ulk_IServiceLocatorVtbl* lpVtbl;
};

/* Memory for the module's objects. Allocate returns null when no memory is left; the
 * module never calls Reallocate. Called on any thread. */
typedef struct ulk_IAllocator ulk_IAllocator;
typedef struct ulk_IAllocatorVtbl {
  int32_t(ULK_CALL* AddRef)(ulk_IAllocator* self);
  int32_t(ULK_CALL* Release)(ulk_IAllocator* self);
  int32_t(ULK_CALL* QueryInterface)(ulk_IAllocator* self, uint32_t iid, void** out);
  void*(ULK_CALL* Allocate)(ulk_IAllocator* self, uint32_t size);
  void*(ULK_CALL* Reallocate)(ulk_IAllocator* self, void* block, uint32_t size);
  void(ULK_CALL* Free)(ulk_IAllocator* self, void* block);
} ulk_IAllocatorVtbl;
struct ulk_IAllocator {
  const ulk_IAllocatorVtbl* lpVtbl;
};

/* Held for the life of a bridge and never called beyond the ulk_IObject slots. */
typedef struct ulk_ITracer ulk_ITracer;
typedef struct ulk_ITracerVtbl {
  int32_t(ULK_CALL* AddRef)(ulk_ITracer* self);
  int32_t(ULK_CALL* Release)(ulk_ITracer* self);
  int32_t(ULK_CALL* QueryInterface)(ulk_ITracer* self, uint32_t iid, void** out);
} ulk_ITracerVtbl;
struct ulk_ITracer {
  const ulk_ITracerVtbl* lpVtbl;
};

/* Stores the kernel's root object, which the caller does not count. */
typedef struct kd_IQuiranRootProvider kd_IQuiranRootProvider;
typedef struct kd_IQuiranRootProviderVtbl {
  int32_t(ULK_CALL* AddRef)(kd_IQuiranRootProvider* self);
  int32_t(ULK_CALL* Release)(kd_IQuiranRootProvider* self);
  int32_t(ULK_CALL* QueryInterface)(kd_IQuiranRootProvider* self, uint32_t iid, void** out);
  int32_t(ULK_CALL* GetRoot)(kd_IQuiranRootProvider* self, quiran_KernelObject** out);
} kd_IQuiranRootProviderVtbl;
struct kd_IQuiranRootProvider {
  const kd_IQuiranRootProviderVtbl* lpVtbl;
};

/* Receives each subscribed message, on a kernel thread, under the bridge's lock: one
 * call at a time per bridge. key and storage are valid only during the call; the result
 * is ignored. From inside OnMessage a sink must not release the last reference to the
 * bridge, nor wait for a thread that is calling Subscribe on it. */
typedef struct kd_IQuiranMessageSink kd_IQuiranMessageSink;
typedef struct kd_IQuiranMessageSinkVtbl {
  int32_t(ULK_CALL* AddRef)(kd_IQuiranMessageSink* self);
  int32_t(ULK_CALL* Release)(kd_IQuiranMessageSink* self);
  int32_t(ULK_CALL* QueryInterface)(kd_IQuiranMessageSink* self, uint32_t iid, void** out);
  int32_t(ULK_CALL* OnMessage)(kd_IQuiranMessageSink* self, const kd_MessageKey* key,
                               ulk_IStorage* storage);
} kd_IQuiranMessageSinkVtbl;
struct kd_IQuiranMessageSink {
  const kd_IQuiranMessageSinkVtbl* lpVtbl;
};

ULK_C_END

#ifdef __cplusplus
namespace ulk {

class IServiceLocator : public IObject {
 public:
  virtual Result ULK_CALL GetService(InterfaceId iid, ServiceId service_id, void** out) = 0;

 protected:
  ~IServiceLocator() = default;
};

class IAllocator : public IObject {
 public:
  virtual void* ULK_CALL Allocate(uint32_t size) = 0;
  virtual void* ULK_CALL Reallocate(void* block, uint32_t size) = 0;
  virtual void ULK_CALL Free(void* block) = 0;

 protected:
  ~IAllocator() = default;
};

class ITracer : public IObject {
 protected:
  ~ITracer() = default;
};

}  // namespace ulk

// kd: the names of this module and the Quiran side it bridges; ulk is the framework's.
namespace kd {

class IQuiranRootProvider : public ulk::IObject {
 public:
  virtual ulk::Result ULK_CALL GetRoot(quiran::KernelObject** out) = 0;

 protected:
  ~IQuiranRootProvider() = default;
};

class IQuiranMessageSink : public ulk::IObject {
 public:
  virtual ulk::Result ULK_CALL OnMessage(const MessageKey* key, ulk::IStorage* storage) = 0;

 protected:
  ~IQuiranMessageSink() = default;
};

}  // namespace kd

ULK_SAME_INTERFACE_SHAPE(ulk::IServiceLocator, ulk_IServiceLocator);
ULK_SAME_INTERFACE_SHAPE(ulk::IAllocator, ulk_IAllocator);
ULK_SAME_INTERFACE_SHAPE(ulk::ITracer, ulk_ITracer);
ULK_SAME_INTERFACE_SHAPE(kd::IQuiranRootProvider, kd_IQuiranRootProvider);
ULK_SAME_INTERFACE_SHAPE(kd::IQuiranMessageSink, kd_IQuiranMessageSink);
#endif

#endif /* QUIRAN_BRIDGE_HOST_SERVICES_H */
