/* The result codes that the module returns, with their names. */
#ifndef QUIRAN_BRIDGE_RESULT_CODES_H
#define QUIRAN_BRIDGE_RESULT_CODES_H

#include "quiran_bridge/base.h"

#define ULK_RESULT_OK ULK_INT32(0)
/* QueryInterface: the object has no such interface. */
#define ULK_RESULT_NO_INTERFACE ULK_INT32(0x80000001u)
#define ULK_RESULT_OUT_OF_MEMORY ULK_INT32(0x80000041u)
/* Every storage operation of the view except GetValue. */
#define ULK_RESULT_NOT_IMPLEMENTED ULK_INT32(0x80000042u)
#define ULK_RESULT_NOT_FOUND ULK_INT32(0x80000043u)
#define ULK_RESULT_FAILED ULK_INT32(0x8000004Bu)
/* A slot that has no implementation was called. */
#define ULK_RESULT_PURE_CALL ULK_INT32(0x800000C2u)

#ifdef __cplusplus
namespace ulk {
constexpr Result ResultOk = ULK_RESULT_OK;
constexpr Result ResultNoInterface = ULK_RESULT_NO_INTERFACE;
constexpr Result ResultOutOfMemory = ULK_RESULT_OUT_OF_MEMORY;
constexpr Result ResultNotImplemented = ULK_RESULT_NOT_IMPLEMENTED;
constexpr Result ResultNotFound = ULK_RESULT_NOT_FOUND;
constexpr Result ResultFailed = ULK_RESULT_FAILED;
constexpr Result ResultPureCall = ULK_RESULT_PURE_CALL;
}  // namespace ulk
#endif

/* The name of a result code ("ResultNotFound"), or null for one the module never returns. */
static inline const char* ulkResultName(int32_t result) {
  switch (result) {
    case ULK_RESULT_OK:
      return "ResultOk";
    case ULK_RESULT_NO_INTERFACE:
      return "ResultNoInterface";
    case ULK_RESULT_OUT_OF_MEMORY:
      return "ResultOutOfMemory";
    case ULK_RESULT_NOT_IMPLEMENTED:
      return "ResultNotImplemented";
    case ULK_RESULT_NOT_FOUND:
      return "ResultNotFound";
    case ULK_RESULT_FAILED:
      return "ResultFailed";
    case ULK_RESULT_PURE_CALL:
      return "ResultPureCall";
    default:
      return NULL;
  }
}

#endif /* QUIRAN_BRIDGE_RESULT_CODES_H */
