/* The host side of the variant helper test, in C with the public headers only. */
#include "tests/headers/public_read.h"

#include "quiran_bridge/storage.h"
#include "quiran_bridge/variant.h"

#include <string.h>

/* The readers are tried in turn and the first that accepts the variant's kind sets reader, so one
   branch at most fills the record. */
void ReadWithPublicHelpers(void* storage, const uint16_t* path, PublicRead* read) {
  ulk_IStorage* view = (ulk_IStorage*)storage;
  ulk_variant_t value;
  int32_t int32_value;
  int64_t int64_value;
  const ulk_wchar16* text;
  const uint8_t* bytes;
  uint32_t count;

  /* Zeroed first, so that a variant no reader accepts leaves the reader, the counts and the
     contents at 0. */
  memset(read, 0, sizeof(*read));
  ulkVariantInit(&value);
  read->result = view->lpVtbl->GetValue(view, (const ulk_wchar16*)path, &value);
  read->kind = value.kind;
  if (ulkVariantGetInt32(&value, &int32_value)) {
    read->reader = 'i';
    read->integer = int32_value;
  } else if (ulkVariantGetInt64(&value, &int64_value)) {
    read->reader = 'l';
    read->integer = int64_value;
  } else if (ulkVariantGetText(&value, &text, &count)) {
    read->reader = 't';
    read->text_length = count;
    /* Text of 63 units is copied; for 64 or more only the length is recorded and text_terminated
       stays 0. */
    if (count < PublicReadCapacity) {
      memcpy(read->text, text, count * sizeof(ulk_wchar16));
      read->text_terminated = text[count] == 0;
    }
  } else if (ulkVariantGetBytes(&value, &bytes, &count)) {
    read->reader = 'b';
    read->byte_count = count;
    read->bytes_null = bytes == NULL;
    /* A full 64 bytes still fit, as no terminator follows them. An empty vector can come with a
       null pointer, which memcpy must not be given. */
    if (count <= PublicReadCapacity && count != 0) {
      memcpy(read->bytes, bytes, count);
    }
  }
  /* Must come after the copies above: text and bytes point at storage that the variant holds. */
  ulkVariantClear(&value);
  read->kind_after_clear = value.kind;
}
