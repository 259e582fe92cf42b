/* ulkVariantClear on variants built by hand, as a host builds them: each kind gives back
 * exactly what it holds, to where it came from, once, and leaves an empty variant. */
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/variant.h"
#include "tests/support/c_check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* An allocator and an object that count what is done to them. */
typedef struct Counted {
  const void* table;
  int add_refs;
  int releases;
  int allocations;
  int frees;
} Counted;

static int32_t ULK_CALL AllocatorAddRef(ulk_IAllocator* self) {
  return ++((Counted*)self)->add_refs;
}
static int32_t ULK_CALL AllocatorRelease(ulk_IAllocator* self) {
  return ++((Counted*)self)->releases;
}
static int32_t ULK_CALL AllocatorQueryInterface(ulk_IAllocator* self, uint32_t iid, void** out) {
  (void)self;
  (void)iid;
  *out = NULL;
  return ULK_RESULT_NO_INTERFACE;
}
static void* ULK_CALL Allocate(ulk_IAllocator* self, uint32_t size) {
  ++((Counted*)self)->allocations;
  return malloc(size);
}
static void* ULK_CALL Reallocate(ulk_IAllocator* self, void* block, uint32_t size) {
  (void)self;
  (void)block;
  (void)size;
  return NULL;
}
static void ULK_CALL Free(ulk_IAllocator* self, void* block) {
  ++((Counted*)self)->frees;
  free(block);
}
static const ulk_IAllocatorVtbl allocator_table = {
    AllocatorAddRef, AllocatorRelease, AllocatorQueryInterface, Allocate, Reallocate, Free};

static int32_t ULK_CALL ObjectAddRef(ulk_IObject* self) {
  return ++((Counted*)self)->add_refs;
}
static int32_t ULK_CALL ObjectRelease(ulk_IObject* self) {
  return ++((Counted*)self)->releases;
}
static int32_t ULK_CALL ObjectQueryInterface(ulk_IObject* self, uint32_t iid, void** out) {
  (void)self;
  (void)iid;
  *out = NULL;
  return ULK_RESULT_NO_INTERFACE;
}
static const ulk_IObjectVtbl object_table = {ObjectAddRef, ObjectRelease, ObjectQueryInterface};

/* The process heap, as the module uses it. */
static void* HeapBlock(size_t size) {
#if defined(_WIN32)
  return HeapAlloc(GetProcessHeap(), 0, size);
#else
  return malloc(size);
#endif
}

static void TextWithAllocator(ulk_variant_t* value, ulk_IAllocator* allocator, int inline_text) {
  ulk_wide_string_t* text = &value->payload.string;
  value->kind = ULK_VARIANT_WIDE_STRING;
  text->length = 2;
  text->allocator = allocator;
  if (allocator != NULL) {
    allocator->lpVtbl->AddRef(allocator);
  }
  if (inline_text) {
    text->data = text->inline_buffer;
    text->capacity = 7;
  } else {
    text->data = allocator != NULL ? (ulk_wchar16*)allocator->lpVtbl->Allocate(allocator, 16 * 2)
                                   : (ulk_wchar16*)HeapBlock(16 * 2);
    text->capacity = 15;
  }
  text->data[0] = 'o';
  text->data[1] = 'k';
  text->data[2] = 0;
}

int main(void) {
  Counted allocator = {&allocator_table, 0, 0, 0, 0};
  Counted object = {&object_table, 0, 0, 0, 0};
  ulk_IAllocator* host_allocator = (ulk_IAllocator*)&allocator;
  ulk_variant_t value;
  const ulk_wchar16* text;
  const uint8_t* bytes;
  uint32_t count;
  int32_t int32_value = 0;

  /* Integers and the empty variant hold nothing; a reader of another kind stores nothing. */
  ulkVariantInit(&value);
  CHECK(value.kind == ULK_VARIANT_EMPTY);
  ulkVariantClear(&value);
  CHECK(value.kind == ULK_VARIANT_EMPTY);
  value.kind = ULK_VARIANT_INT32;
  value.payload.int32_value = 17;
  CHECK(!ulkVariantGetText(&value, &text, &count) && !ulkVariantGetBytes(&value, &bytes, &count));
  CHECK(ulkVariantGetInt32(&value, &int32_value) && int32_value == 17);
  ulkVariantClear(&value);
  CHECK(value.kind == ULK_VARIANT_EMPTY && !ulkVariantGetInt32(&value, &int32_value));

  /* An object: released once; a null object: nothing. */
  value.kind = ULK_VARIANT_OBJECT;
  value.payload.object = (ulk_IObject*)&object;
  ulkVariantClear(&value);
  CHECK(object.releases == 1 && value.kind == ULK_VARIANT_EMPTY);
  value.kind = ULK_VARIANT_OBJECT;
  value.payload.object = NULL;
  ulkVariantClear(&value);
  CHECK(object.releases == 1);

  /* Text in a buffer of the host's allocator: the buffer goes back to it, then the
   * reference; text inside the string: only the reference. */
  TextWithAllocator(&value, host_allocator, 0);
  CHECK(ulkVariantGetText(&value, &text, &count) && count == 2 && text[0] == 'o');
  ulkVariantClear(&value);
  CHECK(allocator.allocations == 1 && allocator.frees == 1);
  CHECK(allocator.add_refs == 1 && allocator.releases == 1);
  TextWithAllocator(&value, host_allocator, 1);
  value.kind = ULK_VARIANT_STRING;
  ulkVariantClear(&value);
  CHECK(allocator.frees == 1 && allocator.releases == 2 && value.kind == ULK_VARIANT_EMPTY);

  /* Text on the process heap, without allocator (what the view fills). */
  TextWithAllocator(&value, NULL, 0);
  ulkVariantClear(&value);
  CHECK(allocator.frees == 1 && allocator.releases == 2);

  /* Bytes from the host's allocator, and no bytes at all. */
  value.kind = ULK_VARIANT_BYTE_VECTOR;
  value.payload.bytes.first = (uint8_t*)Allocate(host_allocator, 4);
  value.payload.bytes.last = value.payload.bytes.first + 3;
  value.payload.bytes.end_of_storage = value.payload.bytes.first + 4;
  value.payload.bytes.allocator = host_allocator;
  AllocatorAddRef(host_allocator);
  CHECK(ulkVariantGetBytes(&value, &bytes, &count) && count == 3);
  ulkVariantClear(&value);
  CHECK(allocator.frees == 2 && allocator.releases == 3);
  value.kind = ULK_VARIANT_BYTE_VECTOR;
  memset(&value.payload.bytes, 0, sizeof(value.payload.bytes));
  CHECK(ulkVariantGetBytes(&value, &bytes, &count) && count == 0 && bytes == NULL);
  ulkVariantClear(&value);
  CHECK(allocator.frees == 2 && allocator.releases == 3 && value.kind == ULK_VARIANT_EMPTY);

  /* Null is left alone. */
  ulkVariantClear(NULL);

  /* A plain copy moves the value, short text included: the copy reads its own units and
   * frees nothing of the original's storage. */
  {
    ulk_variant_t moved;
    TextWithAllocator(&value, NULL, 1);
    moved = value;
    memset(&value, 0xAB, sizeof(value));
    CHECK(ulkVariantGetText(&moved, &text, &count) && count == 2 && text[0] == 'o' &&
          text[1] == 'k' && text[2] == 0);
    ulkVariantClear(&moved);
    CHECK(moved.kind == ULK_VARIANT_EMPTY);
    TextWithAllocator(&value, host_allocator, 0);
    moved = value;
    ulkVariantClear(&moved);
    CHECK(allocator.frees == 3 && allocator.releases == 4);
  }

  /* ulkVariantCopy: an independent value of every kind, on the process heap; clearing
   * both gives back each buffer and reference once. */
  {
    ulk_variant_t copy;
    int kind;
    for (kind = 0; kind < 6; ++kind) {
      const int frees = allocator.frees;
      const int releases = object.releases;
      ulkVariantInit(&value);
      if (kind == 0) {
        value.kind = ULK_VARIANT_INT64;
        value.payload.int64_value = -5;
      } else if (kind == 1) {
        TextWithAllocator(&value, host_allocator, 1);
      } else if (kind == 2) {
        TextWithAllocator(&value, host_allocator, 0);
        value.payload.string.length = 12;
        memcpy(value.payload.string.data, u"a long text!", 13 * sizeof(ulk_wchar16));
      } else if (kind == 3) {
        value.kind = ULK_VARIANT_OBJECT;
        value.payload.object = (ulk_IObject*)&object;
      } else if (kind == 4) {
        value.kind = ULK_VARIANT_BYTE_VECTOR;
        value.payload.bytes.first = (uint8_t*)HeapBlock(3);
        memcpy(value.payload.bytes.first, "xyz", 3);
        value.payload.bytes.last = value.payload.bytes.end_of_storage =
            value.payload.bytes.first + 3;
        value.payload.bytes.allocator = NULL;
      } else {
        value.kind = ULK_VARIANT_BYTE_VECTOR;
        memset(&value.payload.bytes, 0, sizeof(value.payload.bytes));
      }
      CHECK(ulkVariantCopy(&copy, &value) == 1 && copy.kind == value.kind);
      if (kind == 1 || kind == 2) {
        const ulk_wchar16* original = NULL;
        uint32_t original_count = 0;
        CHECK(ulkVariantGetText(&value, &original, &original_count));
        CHECK(ulkVariantGetText(&copy, &text, &count) && count == original_count &&
              text != original && memcmp(text, original, (count + 1) * 2) == 0);
        CHECK(copy.payload.string.allocator == NULL);
      }
      if (kind == 4) {
        CHECK(ulkVariantGetBytes(&copy, &bytes, &count) && count == 3 &&
              bytes != value.payload.bytes.first && memcmp(bytes, "xyz", 3) == 0);
      }
      ulkVariantClear(&value);
      ulkVariantClear(&copy);
      CHECK(copy.kind == ULK_VARIANT_EMPTY);
      CHECK(allocator.frees == frees + (kind == 2 ? 1 : 0));
      CHECK(object.releases == releases + (kind == 3 ? 2 : 0));
    }
    CHECK(object.add_refs == 1);
  }

  if (CheckFailures() == 0) {
    printf("variant helpers: ok\n");
  }
  return CheckFailures() == 0 ? 0 : 1;
}
