// Text as the kernel stores it in structures and as its text functions return it.
#pragma once

#include "contracts/base.h"
#include "contracts/kernel_constants.h"

#include <cstddef>

namespace quiran {

/// Contents of a FieldType::Text field; the text need not be zero-terminated.
struct KernelText {
  const ulk::wchar16* text;  ///< may be null: empty text
  std::uint32_t length;      ///< in UTF-16 code units
};

/// Filled by KernelStringConvert; the data goes back through FreeKernelMemory.
struct KernelTextBuffer {
  ulk::wchar16* data;
  std::uint32_t length;  ///< in UTF-16 code units
  std::uint32_t reserved;
};

using KernelStringConvertFunction = std::int32_t(ULK_CALL*)(KernelTextBuffer* out, std::uint32_t,
                                                            std::uint32_t max, const void* text,
                                                            std::uint32_t, CodePage code_page);
/// Non-negative when the two texts are equal.
using KernelStringCompareFunction = std::int32_t(ULK_CALL*)(KernelTextBuffer* left, std::uint32_t,
                                                            std::uint32_t max, const void* text,
                                                            std::uint32_t byte_length,
                                                            CodePage code_page, std::uint32_t,
                                                            std::uint32_t);

#if ULK_TARGET_32BIT
static_assert(sizeof(KernelText) == 8, "pointer and length");
static_assert(sizeof(KernelTextBuffer) == 12, "three words");
#else
static_assert(sizeof(KernelText) == 16, "natural alignment off 32-bit");
static_assert(sizeof(KernelTextBuffer) == 16, "natural alignment off 32-bit");
#endif

}  // namespace quiran
