// The module's two exported functions, as the host declares and looks them up.
#pragma once

#include "contracts/object_factory.h"

namespace ulk {

using GetObjectFactoryFunction = Result(ULK_CALL*)(void* host, ClassId class_id,
                                                   IObjectFactory** out);
using CanUnloadModuleFunction = Result(ULK_CALL*)();

constexpr const char* GetObjectFactoryExportName = "ulkGetObjectFactory";
constexpr const char* CanUnloadModuleExportName = "ulkCanUnloadModule";

}  // namespace ulk
