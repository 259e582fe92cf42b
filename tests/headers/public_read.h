/* What the public variant helpers read from one GetValue call, in a record that C and C++
 * both declare from this header alone (the C++ tests that use it see the module's
 * private headers, which the public ones must not meet in one translation unit). */
#ifndef TESTS_HEADERS_PUBLIC_READ_H
#define TESTS_HEADERS_PUBLIC_READ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PublicReadCapacity = 64 };

typedef struct PublicRead {
  int32_t result;
  uint32_t kind;
  /* Which reader accepted the variant: 'i' int32, 'l' int64, 't' text, 'b' bytes, 0 none. */
  char reader;
  int64_t integer;
  uint16_t text[PublicReadCapacity];
  uint32_t text_length;
  /* The text was followed by a zero unit. */
  int text_terminated;
  uint8_t bytes[PublicReadCapacity];
  uint32_t byte_count;
  /* The bytes pointer was null. */
  int bytes_null;
  uint32_t kind_after_clear;
} PublicRead;

/* GetValue of path through storage (an IStorage*) into a fresh variant, read with the
 * public helpers, then disposed of with ulkVariantClear. */
void ReadWithPublicHelpers(void* storage, const uint16_t* path, PublicRead* read);

#ifdef __cplusplus
}
#endif

#endif /* TESTS_HEADERS_PUBLIC_READ_H */
