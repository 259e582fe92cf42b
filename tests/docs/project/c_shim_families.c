/* One function of each family of the kit's C shim returns what the table of
 * docs/integrating.md says, from a C project linked against the installed package. */
#include "sim/c_api/quiran_sim_c.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    printf("FAIL %s\n", what);
    ++failures;
  }
}

int main(void) {
  quiran_sim_kernel* kernel = quiran_sim_kernel_create();
  ulk_variant_t value;
  int32_t int32 = 0;
  Check(kernel != NULL, "a pointer on success");
  Check(quiran_sim_kernel_create() == NULL, "null on failure (a second kernel)");
  Check(quiran_sim_kernel_set_recording(kernel, 1) == 0, "0 on success");
  Check(quiran_sim_kernel_set_recording(NULL, 1) == -1, "-1 on failure");

  quiran_sim_variant_init(&value);
  Check(quiran_sim_variant_kind(&value) == ULK_VARIANT_EMPTY, "the kind of an empty variant");
  Check(quiran_sim_variant_get_int32(&value, &int32) == 0, "a reader gives 0 for another kind");
  value.kind = ULK_VARIANT_INT32;
  value.payload.int32_value = 41;
  Check(quiran_sim_variant_get_int32(&value, &int32) == 1 && int32 == 41,
        "a reader gives 1 and the value for its kind");
  quiran_sim_variant_clear(&value);
  Check(quiran_sim_variant_size() == sizeof(ulk_variant_t), "the variant's size");
  Check(quiran_sim_version() != NULL && strchr(quiran_sim_version(), '.') != NULL,
        "the version text");

  quiran_sim_kernel_destroy(kernel);
  printf("C shim families: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
