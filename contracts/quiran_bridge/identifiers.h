/* Interface, class and service identifiers that the module answers for or asks for.
 * They are frozen: a changed interface gets a new identifier. */
#ifndef QUIRAN_BRIDGE_IDENTIFIERS_H
#define QUIRAN_BRIDGE_IDENTIFIERS_H

#include "quiran_bridge/base.h"

#define ULK_IID_IOBJECT 0x00000000u
#define ULK_IID_IOBJECT_FACTORY 0x80077A33u
/* Host services, each asked for by (interface id, service id). */
#define ULK_IID_IALLOCATOR 0x9CCA5603u
#define ULK_IID_ITRACER 0x6EF3329Bu
#define ULK_IID_IQUIRAN_ROOT_PROVIDER 0xEF9425BBu
#define ULK_IID_IQUIRAN_MESSAGE_SINK 0xBEB7D4F7u
/* The service id of the allocator, the tracer and the root provider. */
#define ULK_SERVICE_ID_DEFAULT 0x00000000u
#define ULK_SERVICE_ID_MESSAGE_SINK 0x918D58C5u
/* The bridge's interface; the same value names the bridge's class in ulkGetObjectFactory. */
#define ULK_IID_IQUIRAN_SERVICE 0xA4EE2BE2u
#define ULK_CLSID_BRIDGE ULK_IID_IQUIRAN_SERVICE

#ifdef __cplusplus
namespace ulk {
using InterfaceId = uint32_t;
using ServiceId = uint32_t;
using ClassId = uint32_t;

constexpr InterfaceId IObjectInterfaceId = ULK_IID_IOBJECT;
constexpr InterfaceId IObjectFactoryInterfaceId = ULK_IID_IOBJECT_FACTORY;
constexpr InterfaceId IAllocatorInterfaceId = ULK_IID_IALLOCATOR;
constexpr InterfaceId ITracerInterfaceId = ULK_IID_ITRACER;
constexpr ServiceId DefaultServiceId = ULK_SERVICE_ID_DEFAULT;
}  // namespace ulk

// kd: the names of this module and the Quiran side it bridges; ulk is the framework's.
namespace kd {
// The Quiran host services, beside their interfaces.
constexpr ulk::InterfaceId IQuiranRootProviderInterfaceId = ULK_IID_IQUIRAN_ROOT_PROVIDER;
constexpr ulk::InterfaceId IQuiranMessageSinkInterfaceId = ULK_IID_IQUIRAN_MESSAGE_SINK;
constexpr ulk::ServiceId MessageSinkServiceId = ULK_SERVICE_ID_MESSAGE_SINK;

constexpr ulk::InterfaceId IQuiranServiceInterfaceId = ULK_IID_IQUIRAN_SERVICE;
constexpr ulk::ClassId BridgeClassId = ULK_CLSID_BRIDGE;
}  // namespace kd
#endif

#endif /* QUIRAN_BRIDGE_IDENTIFIERS_H */
