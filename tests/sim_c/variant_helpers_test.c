/* The kit's callable variant functions and its version query, as a host through a C FFI
 * sees them: each reader answers for its own kind alone and stores nothing otherwise,
 * clear gives back a heap text or byte buffer (the sanitizer and memcheck lanes see a
 * leak or a bad free) and leaves the variant empty. Linked to the static and to the
 * shared kit. */
#include "quiran_bridge/version.h"
#include "sim/c_api/quiran_sim_c.h"
#include "tests/support/c_check.h"

#include <string.h>

enum { LongLength = 20 };

/* One variant of each kind the module stores, and an empty one. */
static void Fill(ulk_variant_t* value, uint32_t kind) {
  uint32_t i;
  quiran_sim_variant_init(value);
  switch (kind) {
    case ULK_VARIANT_INT32:
      value->payload.int32_value = -7;
      break;
    case ULK_VARIANT_INT64:
      value->payload.int64_value = -81985529216486896LL;
      break;
    case ULK_VARIANT_WIDE_STRING: {
      ulk_wide_string_t* text = &value->payload.string;
      text->allocator = NULL;
      text->length = LongLength;
      text->capacity = LongLength;
      text->data = (ulk_wchar16*)ulkVariantAllocateBlock((LongLength + 1) * sizeof(ulk_wchar16));
      CHECK(text->data != NULL);
      for (i = 0; i < LongLength; ++i) {
        text->data[i] = (ulk_wchar16)('a' + i);
      }
      text->data[LongLength] = 0;
      break;
    }
    case ULK_VARIANT_BYTE_VECTOR: {
      ulk_byte_vector_t* bytes = &value->payload.bytes;
      bytes->allocator = NULL;
      bytes->first = (uint8_t*)ulkVariantAllocateBlock(3);
      CHECK(bytes->first != NULL);
      memcpy(bytes->first, "\x01\x02\x03", 3);
      bytes->last = bytes->end_of_storage = bytes->first + 3;
      break;
    }
    default:
      break;
  }
  value->kind = kind;
}

int main(void) {
  static const uint32_t kinds[] = {ULK_VARIANT_EMPTY, ULK_VARIANT_INT32, ULK_VARIANT_INT64,
                                   ULK_VARIANT_WIDE_STRING, ULK_VARIANT_BYTE_VECTOR};
  size_t k;
  ulk_variant_t value;

  CHECK(strcmp(quiran_sim_version(), QUIRAN_BRIDGE_VERSION_STRING) == 0);
  CHECK(quiran_sim_variant_size() == sizeof(ulk_variant_t));

  for (k = 0; k < sizeof(kinds) / sizeof(kinds[0]); ++k) {
    const uint32_t kind = kinds[k];
    int32_t int32 = 1;
    int64_t int64 = 1;
    const ulk_wchar16* text = NULL;
    uint32_t length = 99;
    const uint8_t* data = NULL;
    uint32_t size = 99;
    Fill(&value, kind);
    CHECK(quiran_sim_variant_kind(&value) == kind);
    CHECK(quiran_sim_variant_get_int32(&value, &int32) == (kind == ULK_VARIANT_INT32));
    CHECK(quiran_sim_variant_get_int64(&value, &int64) == (kind == ULK_VARIANT_INT64));
    CHECK(quiran_sim_variant_get_text(&value, &text, &length) == (kind == ULK_VARIANT_WIDE_STRING));
    CHECK(quiran_sim_variant_get_bytes(&value, &data, &size) == (kind == ULK_VARIANT_BYTE_VECTOR));
    /* What each reader stored, or that it stored nothing. */
    CHECK(int32 == (kind == ULK_VARIANT_INT32 ? -7 : 1));
    CHECK(int64 == (kind == ULK_VARIANT_INT64 ? -81985529216486896LL : 1));
    if (kind == ULK_VARIANT_WIDE_STRING) {
      CHECK(length == LongLength && text[0] == 'a' &&
            text[LongLength - 1] == 'a' + LongLength - 1 && text[LongLength] == 0);
    } else {
      CHECK(text == NULL && length == 99);
    }
    if (kind == ULK_VARIANT_BYTE_VECTOR) {
      CHECK(size == 3 && data[0] == 1 && data[2] == 3);
    } else {
      CHECK(data == NULL && size == 99);
    }
    /* Null arguments read as a mismatch. */
    CHECK(quiran_sim_variant_get_int32(&value, NULL) == 0 &&
          quiran_sim_variant_get_int32(NULL, &int32) == 0);
    CHECK(quiran_sim_variant_get_text(&value, &text, NULL) == 0 &&
          quiran_sim_variant_get_bytes(&value, NULL, &size) == 0);
    quiran_sim_variant_clear(&value);
    CHECK(quiran_sim_variant_kind(&value) == ULK_VARIANT_EMPTY);
    quiran_sim_variant_clear(&value); /* empty: nothing to give back twice */
  }
  quiran_sim_variant_clear(NULL);
  quiran_sim_variant_init(NULL);
  CHECK(quiran_sim_variant_kind(NULL) == ULK_VARIANT_EMPTY);

  if (CheckFailures() == 0) {
    printf("variant helpers and version: ok\n");
  }
  return CheckFailures() == 0 ? 0 : 1;
}
