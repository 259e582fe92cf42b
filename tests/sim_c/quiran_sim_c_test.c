/* The C interface of the simulated kernel on its own: what it builds reads back through
 * the kernel's own tables, and every refusal is a -1, never an exception. */
#include "sim/c_api/quiran_sim_c.h"
#include "quiran_bridge/kernel.h"
#include "tests/support/c_check.h"

#include <stdio.h>
#include <string.h>

/* Offsets are multiples of the pointer size, so the same layout fits 32-bit and 64-bit builds.
   Fields start at word 1 because the payload is itself an object with a table, and the test leaves
   word 0 alone. */
enum { Type = 300, Word = sizeof(void*) };

/* A valid callback, so that a delivery refused with it and a null receiver is not refused for lack
   of a callback. */
static quiran_sim_message NoMessage(void* context, unsigned thread, unsigned index) {
  quiran_sim_message message;
  (void)context;
  (void)thread;
  (void)index;
  memset(&message, 0, sizeof(message));
  return message;
}

int main(void) {
  const quiran_sim_field fields[] = {{"count", QUIRAN_FIELD_INT32, Word, 0, 0},
                                     {NULL, QUIRAN_FIELD_TEXT, 2 * Word, 0, 0}};
  quiran_sim_kernel* kernel = quiran_sim_kernel_create();
  quiran_KernelObject* root;
  const quiran_StructureDescriptor* descriptor = NULL;
  quiran_sim_structure* structure;
  quiran_StructureObject* object;
  quiran_KernelText text;
  quiran_sim_counts counts;
  int32_t count = 0;
  uint32_t delivered = 99;

  CHECK(kernel != NULL);
  /* One kernel per process: a second one is refused while the first is alive. */
  CHECK(quiran_sim_kernel_create() == NULL);
  root = quiran_sim_kernel_root(kernel);
  CHECK(root != NULL && root->table != NULL);
  CHECK(quiran_sim_kernel_last_receiver(kernel) == NULL);

  /* A registered type is found through the root's own operation, entries in order. */
  CHECK(quiran_sim_kernel_register_structure(kernel, Type, fields, 2) == 0);
  CHECK(quiran_sim_kernel_register_structure(kernel, Type, fields, 2) == -1);
  CHECK(quiran_sim_kernel_register_structure(kernel, Type + 1, NULL, 1) == -1);
  CHECK(root->table->FindStructureDescriptor(root, &descriptor, Type) == 0);
  CHECK(descriptor != NULL && descriptor->fields != NULL);
  if (descriptor != NULL && descriptor->fields != NULL) {
    CHECK(descriptor->fields[0].type_code == QUIRAN_FIELD_INT32 &&
          strcmp(descriptor->fields[0].name, "count") == 0 && descriptor->fields[0].offset == Word);
    CHECK(descriptor->fields[1].name == NULL && descriptor->fields[1].offset == 2 * Word);
    CHECK(descriptor->fields[2].flags == QUIRAN_FIELD_TABLE_END);
  }

  /* A structure reports its type and holds what was written; writes outside fail. */
  structure = quiran_sim_structure_create(Type, 4 * Word);
  CHECK(structure != NULL);
  CHECK(quiran_sim_structure_set_int32(structure, Word, 41) == 0);
  CHECK(quiran_sim_structure_set_text(structure, 2 * Word, "abc") == 0);
  CHECK(quiran_sim_structure_set_int32(structure, 4 * Word, 1) == -1);
  CHECK(quiran_sim_structure_set_int64(structure, 4 * Word - 4, 1) == -1);
  CHECK(quiran_sim_structure_set_text(structure, 2 * Word, NULL) == -1);
  CHECK(quiran_sim_structure_set_bytes(structure, Word, NULL, 4) == -1);
  CHECK(quiran_sim_structure_set_structure(structure, Word, NULL) == -1);
  /* In itself: refused before anything is taken over, so the structure is still whole. */
  CHECK(quiran_sim_structure_set_structure(structure, Word, structure) == -1);
  object = (quiran_StructureObject*)quiran_sim_structure_payload(structure);
  CHECK(object->table->GetTypeId(object) == Type);
  memcpy(&count, (const unsigned char*)object + Word, sizeof(count));
  memcpy(&text, (const unsigned char*)object + 2 * Word, sizeof(text));
  CHECK(count == 41);
  CHECK(text.length == 3 && text.text != NULL && text.text[0] == 'a' && text.text[2] == 'c');

  /* Nothing to deliver to yet: refused, nothing counted. */
  CHECK(quiran_sim_kernel_deliver_from_threads(kernel, NULL, 1, 1, NoMessage, NULL, &delivered) ==
        -1);
  CHECK(quiran_sim_kernel_deliver_from_threads(kernel, root, 1, 1, NULL, NULL, &delivered) == -1);
  CHECK(delivered == 99);
  CHECK(quiran_sim_kernel_counts(kernel, &counts) == 0);
  CHECK(counts.receivers == 0 && counts.open_receivers == 0 && counts.handlers == 0 &&
        counts.deliveries == 0);
  CHECK(quiran_sim_kernel_counts(kernel, NULL) == -1);

  /* The records keep what the switches say; every call is still counted. */
  CHECK(quiran_sim_kernel_set_record_limit(kernel, 1) == 0);
  CHECK(root->table->FindStructureDescriptor(root, &descriptor, Type) == 0);
  CHECK(quiran_sim_kernel_counts(kernel, &counts) == 0 && counts.recorded_calls == 1);
  CHECK(quiran_sim_kernel_set_recording(kernel, 0) == 0 &&
        quiran_sim_kernel_set_record_limit(kernel, QUIRAN_SIM_NO_RECORD_LIMIT) == 0);
  CHECK(root->table->FindStructureDescriptor(root, &descriptor, Type) == 0);
  CHECK(quiran_sim_kernel_counts(kernel, &counts) == 0 && counts.recorded_calls == 1);
  CHECK(quiran_sim_kernel_set_recording(kernel, 1) == 0);
  CHECK(root->table->FindStructureDescriptor(root, &descriptor, Type) == 0);
  CHECK(quiran_sim_kernel_counts(kernel, &counts) == 0 && counts.recorded_calls == 2);
  CHECK(quiran_sim_kernel_set_recording(NULL, 1) == -1 &&
        quiran_sim_kernel_set_record_limit(NULL, 1) == -1);

  quiran_sim_structure_destroy(structure);
  quiran_sim_kernel_destroy(kernel);
  kernel = quiran_sim_kernel_create();
  CHECK(kernel != NULL);
  quiran_sim_kernel_destroy(kernel);
  if (CheckFailures() == 0) {
    printf("simulated kernel from C: ok\n");
  }
  return CheckFailures() == 0 ? 0 : 1;
}
