/* The framework's tagged value, as GetValue fills it, and header-only functions to read
 * and dispose of one from C or C++ without linking anything of the module.
 *
 *   ulk_variant_t value;
 *   ulkVariantInit(&value);
 *   if (storage->lpVtbl->GetValue(storage, ULK_WIDE("header.count"), &value) == 0) {
 *     int32_t count;
 *     if (ulkVariantGetInt32(&value, &count)) { ... }
 *   }
 *   ulkVariantClear(&value);
 *
 * What the module stores in a variant belongs to the caller: strings and byte vectors
 * take their buffers from the process heap (or the allocator they record), and
 * ulkVariantClear gives them back there. On Windows the process heap is HeapFree on
 * GetProcessHeap(); elsewhere it is free() of the C library.
 *
 * A plain assignment of the structure (b = a) moves the value: afterwards read and clear
 * exactly one of the two, never both, since both name the same buffers and references.
 * ulkVariantCopy makes an independent copy. */
#ifndef QUIRAN_BRIDGE_VARIANT_H
#define QUIRAN_BRIDGE_VARIANT_H

#include "quiran_bridge/storage.h"
#include "quiran_bridge/wide_string.h"

#if defined(_WIN32)
/* The process-heap functions of KERNEL32 that the helpers below call, declared exactly as
 * <windows.h> declares them, so that a host may include both in either order, without
 * bringing in the rest of the Windows API. */
#if defined(_WIN64)
typedef unsigned long long ulk_heap_size_t;
#else
typedef unsigned long ulk_heap_size_t;
#endif
ULK_C_BEGIN
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags,
                                                ulk_heap_size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
ULK_C_END
#else
#include <stdlib.h>
#endif

/* Variant kinds. Kind 0 holds nothing to release. */
#define ULK_VARIANT_EMPTY 0u
#define ULK_VARIANT_INT32 9u
#define ULK_VARIANT_INT64 10u
/* A counted IObject*, or null. */
#define ULK_VARIANT_OBJECT 13u
/* Both with the wide string's layout; the module stores kind 15 only. */
#define ULK_VARIANT_STRING 14u
#define ULK_VARIANT_WIDE_STRING 15u
#define ULK_VARIANT_BYTE_VECTOR 4103u

ULK_C_BEGIN

/* kind at 0, payload at 8, aligned to 8 on every target; as large as the string. */
struct ulk_variant_t {
  uint32_t kind;
  ULK_ALIGNAS(8) union {
    int32_t int32_value;
    int64_t int64_value;
    ulk_IObject* object;
    ulk_wide_string_t string;
    ulk_byte_vector_t bytes;
  } payload;
};

ULK_C_END

ULK_STATIC_ASSERT(offsetof(ulk_variant_t, payload) == 8, "variant payload at 8");
ULK_STATIC_ASSERT(sizeof(ulk_variant_t) == 8 + sizeof(ulk_wide_string_t),
                  "variant: 8 bytes, then a payload as large as the string");
#if ULK_TARGET_32BIT
ULK_STATIC_ASSERT(sizeof(ulk_variant_t) == 40, "variant: 40 bytes");
#else
ULK_STATIC_ASSERT(sizeof(ulk_variant_t) == 48, "variant: 48 bytes");
#endif

#ifdef __cplusplus
#define ULK_INLINE inline
#else
#define ULK_INLINE static inline
#endif

/* Gives a block back to the allocator that a string or vector records, or to the
 * process heap when it records none. */
ULK_INLINE void ulkVariantFreeBlock(ulk_IAllocator* allocator, void* block) {
  if (block == NULL) {
    return;
  }
  if (allocator != NULL) {
    allocator->lpVtbl->Free(allocator, block);
  } else {
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, block);
#else
    free(block);
#endif
  }
}

/* An empty variant, ready for GetValue. */
ULK_INLINE void ulkVariantInit(ulk_variant_t* value) {
  value->kind = ULK_VARIANT_EMPTY;
}

/* The text of a string: in its own inline_buffer while capacity says so (so that a
 * moved copy of a short text reads its own units), else at data. */
ULK_INLINE const ulk_wchar16* ulkWideStringText(const ulk_wide_string_t* text) {
  return text->capacity <= ULK_WIDE_STRING_INLINE_CAPACITY ? text->inline_buffer : text->data;
}

/* Releases what the variant holds and leaves it empty; an empty variant, or null, stays
 * as it is. Kinds that hold nothing to release (the integers, any kind the module does
 * not know) are only marked empty. */
ULK_INLINE void ulkVariantClear(ulk_variant_t* value) {
  if (value == NULL) {
    return;
  }
  switch (value->kind) {
    case ULK_VARIANT_OBJECT:
      if (value->payload.object != NULL) {
        value->payload.object->lpVtbl->Release(value->payload.object);
      }
      break;
    case ULK_VARIANT_STRING:
    case ULK_VARIANT_WIDE_STRING: {
      ulk_wide_string_t* text = &value->payload.string;
      if (text->capacity > ULK_WIDE_STRING_INLINE_CAPACITY) {
        ulkVariantFreeBlock(text->allocator, text->data);
      }
      if (text->allocator != NULL) {
        text->allocator->lpVtbl->Release(text->allocator);
      }
      break;
    }
    case ULK_VARIANT_BYTE_VECTOR: {
      ulk_byte_vector_t* bytes = &value->payload.bytes;
      ulkVariantFreeBlock(bytes->allocator, bytes->first);
      if (bytes->allocator != NULL) {
        bytes->allocator->lpVtbl->Release(bytes->allocator);
      }
      break;
    }
    default:
      break;
  }
  value->kind = ULK_VARIANT_EMPTY;
}

/* Each reader returns 1 and stores the value when the variant is of that kind, else 0
 * and stores nothing. */
ULK_INLINE int ulkVariantGetInt32(const ulk_variant_t* value, int32_t* out) {
  if (value->kind != ULK_VARIANT_INT32) {
    return 0;
  }
  *out = value->payload.int32_value;
  return 1;
}

ULK_INLINE int ulkVariantGetInt64(const ulk_variant_t* value, int64_t* out) {
  if (value->kind != ULK_VARIANT_INT64) {
    return 0;
  }
  *out = value->payload.int64_value;
  return 1;
}

/* The text's length UTF-16 code units, followed by a 0; valid until the variant is
 * cleared. */
ULK_INLINE int ulkVariantGetText(const ulk_variant_t* value, const ulk_wchar16** text,
                                 uint32_t* length) {
  if (value->kind != ULK_VARIANT_STRING && value->kind != ULK_VARIANT_WIDE_STRING) {
    return 0;
  }
  *text = ulkWideStringText(&value->payload.string);
  *length = value->payload.string.length;
  return 1;
}

/* The bytes (null when there are none); valid until the variant is cleared. */
ULK_INLINE int ulkVariantGetBytes(const ulk_variant_t* value, const uint8_t** data,
                                  uint32_t* size) {
  if (value->kind != ULK_VARIANT_BYTE_VECTOR) {
    return 0;
  }
  *data = value->payload.bytes.first;
  const ptrdiff_t size_in_bytes = value->payload.bytes.last - value->payload.bytes.first;
#ifdef __cplusplus
  *size = static_cast<uint32_t>(size_in_bytes);
#else
  *size = (uint32_t)size_in_bytes;
#endif
  return 1;
}

#ifdef __cplusplus
#define ULK_VARIANT_CAST(type, value) static_cast<type>(value)
#else
#define ULK_VARIANT_CAST(type, value) ((type)(value))
#endif

/* A block of the process heap, where ulkVariantClear frees a block with no allocator. */
ULK_INLINE void* ulkVariantAllocateBlock(size_t size) {
#if defined(_WIN32)
  return HeapAlloc(GetProcessHeap(), 0, size);
#else
  return malloc(size);
#endif
}

/* Makes *out an independent copy of *value, as the module would fill it: text and bytes
 * in new buffers of the process heap, with no allocator; an object with a reference of
 * its own. *out is overwritten, not cleared: clear it first if it holds a value. Returns
 * 1, or 0 with *out empty when no memory is left. */
ULK_INLINE int ulkVariantCopy(ulk_variant_t* out, const ulk_variant_t* value) {
  uint32_t i;
  *out = *value;
  switch (value->kind) {
    case ULK_VARIANT_OBJECT:
      if (value->payload.object != NULL) {
        value->payload.object->lpVtbl->AddRef(value->payload.object);
      }
      break;
    case ULK_VARIANT_STRING:
    case ULK_VARIANT_WIDE_STRING: {
      const ulk_wide_string_t* source = &value->payload.string;
      const ulk_wchar16* units = ulkWideStringText(source);
      ulk_wide_string_t* copy = &out->payload.string;
      copy->allocator = NULL;
      copy->capacity = ULK_WIDE_STRING_INLINE_CAPACITY;
      copy->data = copy->inline_buffer;
      if (source->length > ULK_WIDE_STRING_INLINE_CAPACITY) {
        copy->capacity = source->length < 2 * ULK_WIDE_STRING_INLINE_CAPACITY
                             ? 2 * ULK_WIDE_STRING_INLINE_CAPACITY
                             : source->length;
        copy->data = ULK_VARIANT_CAST(
            ulk_wchar16*, ulkVariantAllocateBlock((ULK_VARIANT_CAST(size_t, copy->capacity) + 1) *
                                                  sizeof(ulk_wchar16)));
        if (copy->data == NULL) {
          out->kind = ULK_VARIANT_EMPTY;
          return 0;
        }
      }
      for (i = 0; i < source->length; ++i) {
        copy->data[i] = units[i];
      }
      copy->data[source->length] = 0;
      break;
    }
    case ULK_VARIANT_BYTE_VECTOR: {
      const ulk_byte_vector_t* source = &value->payload.bytes;
      ulk_byte_vector_t* copy = &out->payload.bytes;
      const size_t size = ULK_VARIANT_CAST(size_t, source->last - source->first);
      size_t k;
      copy->allocator = NULL;
      copy->first = copy->last = copy->end_of_storage = NULL;
      if (size != 0) {
        copy->first = ULK_VARIANT_CAST(uint8_t*, ulkVariantAllocateBlock(size));
        if (copy->first == NULL) {
          out->kind = ULK_VARIANT_EMPTY;
          return 0;
        }
        for (k = 0; k < size; ++k) {
          copy->first[k] = source->first[k];
        }
        copy->last = copy->end_of_storage = copy->first + size;
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

#undef ULK_VARIANT_CAST

#ifdef __cplusplus
/* The same for the framework's C++ variant, which has this layout. */
inline ulk_variant_t* ulkVariantLayout(ulk::variant_t* value) {
  return reinterpret_cast<ulk_variant_t*>(value);
}
inline const ulk_variant_t* ulkVariantLayout(const ulk::variant_t* value) {
  return reinterpret_cast<const ulk_variant_t*>(value);
}
#endif

#undef ULK_INLINE

#endif /* QUIRAN_BRIDGE_VARIANT_H */
