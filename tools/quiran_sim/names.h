// Names for the codes and kinds that the output shows, the same on every platform.
#pragma once

#include "quiran_bridge/base.h"

#include <cstdint>
#include <string>

namespace quiran_sim {

/// "ResultOk", "ResultFailed", ... or the code in hex for one the module does not define.
std::string ResultName(ulk::Result result);
/// "empty", "int32", "int64", "string", "wide-string", "bytes", ... or "kind N".
std::string KindName(std::uint32_t kind);

}  // namespace quiran_sim
