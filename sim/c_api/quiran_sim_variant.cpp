// The header-only variant functions, compiled once so that a host without a C compiler
// can call them.
#include "sim/c_api/quiran_sim_c.h"

extern "C" {

// Lets a host without the C header reserve enough storage for a variant before calling init on it.
uint32_t quiran_sim_variant_size(void) {
  return static_cast<uint32_t>(sizeof(ulk_variant_t));
}

void quiran_sim_variant_init(ulk_variant_t* value) {
  if (value != nullptr) {
    ulkVariantInit(value);
  }
}

// Needs no null test of its own, as ulkVariantClear accepts null.
void quiran_sim_variant_clear(ulk_variant_t* value) {
  ulkVariantClear(value);
}

uint32_t quiran_sim_variant_kind(const ulk_variant_t* value) {
  // A null variant reports the same kind as an empty one, so the caller cannot tell them apart by
  // this result.
  return value != nullptr ? value->kind : ULK_VARIANT_EMPTY;
}

int quiran_sim_variant_get_int32(const ulk_variant_t* value, int32_t* out) {
  return value != nullptr && out != nullptr && ulkVariantGetInt32(value, out);
}

int quiran_sim_variant_get_int64(const ulk_variant_t* value, int64_t* out) {
  return value != nullptr && out != nullptr && ulkVariantGetInt64(value, out);
}

int quiran_sim_variant_get_text(const ulk_variant_t* value, const ulk_wchar16** text,
                                uint32_t* length) {
  // All three pointers are required, even if the caller wants only the text. The && chain stops at
  // the first null and yields exactly 0 or 1.
  return value != nullptr && text != nullptr && length != nullptr &&
         ulkVariantGetText(value, text, length);
}

int quiran_sim_variant_get_bytes(const ulk_variant_t* value, const uint8_t** data, uint32_t* size) {
  return value != nullptr && data != nullptr && size != nullptr &&
         ulkVariantGetBytes(value, data, size);
}

}  // extern "C"
