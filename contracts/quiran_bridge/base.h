/* Calling convention, wide character, result type and version of the module's binary
 * interfaces, for C11 and C++17 alike. Every other public header builds on this one.
 *
 * Names: a shape that C++ spells ns::Name is ns_Name in C (ulk::IStorage is ulk_IStorage,
 * quiran::KernelObject is quiran_KernelObject), so that nothing collides with a
 * platform's own headers. Plain structures have one definition that both languages
 * share. An interface has a C form (a struct whose first member points to a const table
 * of functions) beside its C++ class; C++ builds check the two against each other, and
 * the ABI test calls through both, so they cannot drift apart. */
#ifndef QUIRAN_BRIDGE_BASE_H
#define QUIRAN_BRIDGE_BASE_H

#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#endif

#include "quiran_bridge/version.h"

/* Every interface operation, both exports, the receive callback, every kernel operation
 * and the kernel's text functions: the callee pops its arguments on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define ULK_CALL __stdcall
#else
#define ULK_CALL
#endif

/* True where pointers are 32 bits wide, as on the reference target (32-bit Windows). */
#define ULK_TARGET_32BIT (UINTPTR_MAX == 0xFFFFFFFFu)

#ifdef __cplusplus
#define ULK_STATIC_ASSERT(condition, message) static_assert(condition, message)
#define ULK_ALIGNAS(bytes) alignas(bytes)
/* Around the C forms: C linkage for their function types in C++. */
#define ULK_C_BEGIN extern "C" {
#define ULK_C_END }
/* The name of a shared structure: ns::Name in C++ (written inside namespace ns),
 * ns_Name in C. */
#define ULK_SHARED_NAME(ns, name) name
#else
#define ULK_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#define ULK_ALIGNAS(bytes) _Alignas(bytes)
#define ULK_C_BEGIN
#define ULK_C_END
#define ULK_SHARED_NAME(ns, name) ns##_##name
#endif

/* A 32-bit result code from its bits, usable in constant expressions of both languages. */
#ifdef __cplusplus
#define ULK_INT32(bits) static_cast<int32_t>(bits)
#else
#define ULK_INT32(bits) ((int32_t)(bits))
#endif

/* UTF-16 code units: wchar_t on Windows, char16_t (a 16-bit unsigned type) elsewhere.
 * ULK_WIDE("text") is a literal of them. */
#if defined(_WIN32)
#define ULK_WIDE_LITERAL(text) L##text
#else
#define ULK_WIDE_LITERAL(text) u##text
#endif
#define ULK_WIDE(text) ULK_WIDE_LITERAL(text)

#ifdef __cplusplus
namespace ulk {
#if defined(_WIN32)
using wchar16 = wchar_t;
#else
using wchar16 = char16_t;
#endif

/// A 32-bit result code: the top bit set means failure, anything else success.
using Result = int32_t;

constexpr bool Failed(Result result) {
  return result < 0;
}
constexpr bool Succeeded(Result result) {
  return result >= 0;
}
}  // namespace ulk
typedef ulk::wchar16 ulk_wchar16;
#else
#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t ulk_wchar16;
#else
#include <uchar.h>
typedef char16_t ulk_wchar16;
#endif
#endif
/* wchar_t is 2 bytes on Windows, 32- and 64-bit alike, but 4 on Linux: hence char16_t there. */
ULK_STATIC_ASSERT(sizeof(ulk_wchar16) == 2, "wide text is UTF-16 code units");

ULK_STATIC_ASSERT(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4, "32-bit integers");

/* Result codes are int32_t with the top bit set for failure. */
#define ULK_FAILED(result) (ULK_INT32(result) < 0)
#define ULK_SUCCEEDED(result) (ULK_INT32(result) >= 0)

#endif /* QUIRAN_BRIDGE_BASE_H */
