// Calling convention, character and result types shared by every binary interface
// of the module. Anything crossing the module boundary is built from these.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define ULK_CALL __stdcall
#else
#define ULK_CALL
#endif

// True where pointers are 32 bits wide; the layouts of the reference target are
// asserted only there.
#define ULK_TARGET_32BIT (UINTPTR_MAX == 0xFFFFFFFFu)

namespace ulk {

#if defined(_WIN32)
using wchar16 = wchar_t;
#else
using wchar16 = char16_t;
#endif
static_assert(sizeof(wchar16) == 2, "wide text is UTF-16 code units");

// A wide literal of wchar16 characters: ULK_WIDE("text").
#if defined(_WIN32)
#define ULK_WIDE_LITERAL(text) L##text
#else
#define ULK_WIDE_LITERAL(text) u##text
#endif
#define ULK_WIDE(text) ULK_WIDE_LITERAL(text)

/// A 32-bit result code: the top bit set means failure, anything else success.
using Result = std::int32_t;

constexpr bool Failed(Result result) {
  return result < 0;
}
constexpr bool Succeeded(Result result) {
  return result >= 0;
}

}  // namespace ulk
