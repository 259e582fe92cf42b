// The module's exported entry points.
#pragma once

#include "contracts/object_factory.h"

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
