/* The module's two exported functions, under their plain names on every platform, and the
 * function-pointer types under which a host that loads the module looks them up. Declared
 * in the public headers because a host compiles against these very names and types. */
#ifndef QUIRAN_BRIDGE_EXPORTS_H
#define QUIRAN_BRIDGE_EXPORTS_H

#include "quiran_bridge/object_factory.h"

#define ULK_GET_OBJECT_FACTORY_EXPORT "ulkGetObjectFactory"
#define ULK_CAN_UNLOAD_MODULE_EXPORT "ulkCanUnloadModule"

#if defined(_WIN32)
/* Exported under their plain names through the module's .def file. */
#define ULK_EXPORT
#else
#define ULK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#include <type_traits>

extern "C" {
/// Hands out the module's single class factory for the bridge's class id
/// (kd::BridgeClassId): ResultOk with a counted reference in *out, ResultNotFound and null
/// for another class, ResultFailed for a null out. host is not used. Thread: any; first
/// calls may race, the factory is built once.
ULK_EXPORT ulk::Result ULK_CALL ulkGetObjectFactory(void* host, ulk::ClassId class_id,
                                                    ulk::IObjectFactory** out);
/// 0 when no counted object of the module is alive and the host may unload it, else 1.
/// Thread: any; the answer is a snapshot.
ULK_EXPORT ulk::Result ULK_CALL ulkCanUnloadModule();
}

namespace ulk {
using GetObjectFactoryFunction = Result(ULK_CALL*)(void* host, ClassId class_id,
                                                   IObjectFactory** out);
using CanUnloadModuleFunction = Result(ULK_CALL*)();

constexpr const char* GetObjectFactoryExportName = ULK_GET_OBJECT_FACTORY_EXPORT;
constexpr const char* CanUnloadModuleExportName = ULK_CAN_UNLOAD_MODULE_EXPORT;

// What a host looks up is what the module exports.
static_assert(std::is_same<decltype(&ulkGetObjectFactory), GetObjectFactoryFunction>::value,
              "ulkGetObjectFactory has the host's function type");
static_assert(std::is_same<decltype(&ulkCanUnloadModule), CanUnloadModuleFunction>::value,
              "ulkCanUnloadModule has the host's function type");
}  // namespace ulk
#else
ULK_EXPORT int32_t ULK_CALL ulkGetObjectFactory(void* host, uint32_t class_id,
                                                ulk_IObjectFactory** out);
ULK_EXPORT int32_t ULK_CALL ulkCanUnloadModule(void);

typedef int32_t(ULK_CALL* ulkGetObjectFactoryFunction)(void* host, uint32_t class_id,
                                                       ulk_IObjectFactory** out);
typedef int32_t(ULK_CALL* ulkCanUnloadModuleFunction)(void);
#endif

#endif /* QUIRAN_BRIDGE_EXPORTS_H */
