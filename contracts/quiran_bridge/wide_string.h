/* The layout of the framework's wide string, as a variant of kind 14 or 15 holds it. */
#ifndef QUIRAN_BRIDGE_WIDE_STRING_H
#define QUIRAN_BRIDGE_WIDE_STRING_H

#include "quiran_bridge/host_services.h"

ULK_C_BEGIN

/* data points to length UTF-16 code units and a terminating 0: at inline_buffer while
 * they fit (7 units), else to a buffer from allocator, or from the process heap when
 * allocator is null. The string holds one counted reference to allocator. */
typedef struct ulk_wide_string_t {
  ulk_wchar16* data;
  uint32_t length;
  uint32_t capacity;
  ulk_IAllocator* allocator;
  ulk_wchar16 inline_buffer[8];
} ulk_wide_string_t;

/* The layout of the framework's byte vector, as a variant of kind 4103 holds it: bytes
 * first to last, a buffer up to end_of_storage from allocator, or from the process heap
 * when allocator is null; null pointers when empty. One counted reference to allocator. */
typedef struct ulk_byte_vector_t {
  uint8_t* first;
  uint8_t* last;
  uint8_t* end_of_storage;
  ulk_IAllocator* allocator;
} ulk_byte_vector_t;

ULK_C_END

ULK_STATIC_ASSERT(offsetof(ulk_wide_string_t, length) == sizeof(void*), "length");
#if ULK_TARGET_32BIT
ULK_STATIC_ASSERT(offsetof(ulk_wide_string_t, inline_buffer) == 16, "inline buffer");
ULK_STATIC_ASSERT(sizeof(ulk_wide_string_t) == 32, "string: 32 bytes");
ULK_STATIC_ASSERT(sizeof(ulk_byte_vector_t) == 16, "byte vector: 16 bytes");
#else
ULK_STATIC_ASSERT(offsetof(ulk_wide_string_t, inline_buffer) == 24, "inline buffer");
ULK_STATIC_ASSERT(sizeof(ulk_wide_string_t) == 40, "string: 40 bytes");
ULK_STATIC_ASSERT(sizeof(ulk_byte_vector_t) == 32, "byte vector: 32 bytes");
#endif

#endif /* QUIRAN_BRIDGE_WIDE_STRING_H */
