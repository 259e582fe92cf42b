#include "tools/quiran_sim/names.h"

#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/variant.h"

#include <cstdio>

namespace quiran_sim {

std::string ResultName(ulk::Result result) {
  switch (result) {
    case ulk::ResultOk:
      return "ResultOk";
    case ulk::ResultNoInterface:
      return "ResultNoInterface";
    case ulk::ResultOutOfMemory:
      return "ResultOutOfMemory";
    case ulk::ResultNotImplemented:
      return "ResultNotImplemented";
    case ulk::ResultNotFound:
      return "ResultNotFound";
    case ulk::ResultFailed:
      return "ResultFailed";
    case ulk::ResultPureCall:
      return "ResultPureCall";
    default: {
      char text[16];
      std::snprintf(text, sizeof(text), "0x%08X",
                    static_cast<unsigned>(static_cast<std::uint32_t>(result)));
      return text;
    }
  }
}

std::string KindName(std::uint32_t kind) {
  switch (kind) {
    case ulk::EmptyKind:
      return "empty";
    case ulk::Int32Kind:
      return "int32";
    case ulk::Int64Kind:
      return "int64";
    case ulk::ObjectKind:
      return "object";
    case ulk::StringKind:
      return "string";
    case ulk::WideStringKind:
      return "wide-string";
    case ulk::ByteVectorKind:
      return "bytes";
    default:
      return "kind " + std::to_string(kind);
  }
}

}  // namespace quiran_sim
