// The module's exported entry points: their declarations, and the names and types under
// which a host looks them up.
#pragma once

#include "contracts/object_factory.h"

#include <type_traits>

#if defined(_WIN32)
// Exported under their plain names through the module's .def file.
#define ULK_EXPORT
#else
#define ULK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

/// Hands out the module's single class factory for the bridge's class id.
ULK_EXPORT ulk::Result ULK_CALL ulkGetObjectFactory(void* host, ulk::ClassId class_id,
                                                    ulk::IObjectFactory** out);

/// 0 when no counted object of the module is alive and the host may unload it, else 1.
ULK_EXPORT ulk::Result ULK_CALL ulkCanUnloadModule();
}

namespace ulk {

using GetObjectFactoryFunction = Result(ULK_CALL*)(void* host, ClassId class_id,
                                                   IObjectFactory** out);
using CanUnloadModuleFunction = Result(ULK_CALL*)();

constexpr const char* GetObjectFactoryExportName = "ulkGetObjectFactory";
constexpr const char* CanUnloadModuleExportName = "ulkCanUnloadModule";

// A host calls the exports through these pointer types: the declarations must match them,
// calling convention included.
static_assert(std::is_same_v<decltype(&ulkGetObjectFactory), GetObjectFactoryFunction>);
static_assert(std::is_same_v<decltype(&ulkCanUnloadModule), CanUnloadModuleFunction>);

}  // namespace ulk
