#include "my_kernel.h" /* the kernel's own interface: mk_* */
#include "sim/kernel_check/quiran_kernel_check.h"

#include <string.h>

static quiran_KernelObject* Root(void* context) {
  return (quiran_KernelObject*)mk_root((mk_kernel*)context);
}

static int32_t Publish(void* context, uint32_t message_class, uint32_t message_id, void* payload,
                       uint32_t size) {
  /* Synchronous or on the kernel's threads: both pass; the checks wait at most 5 s. */
  return mk_publish((mk_kernel*)context, message_class, message_id, payload, size) ? 0 : -1;
}

/* Tells the kernel about the type and its nested types, once each. */
static int Describe(mk_kernel* kernel, const quiran_kernel_check_structure* type) {
  uint32_t i;
  if (mk_has_type(kernel, type->type_id)) {
    return 1;
  }
  mk_type* made = mk_type_begin(kernel, type->type_id, type->size);
  for (i = 0; i < type->field_count; ++i) {
    const quiran_kernel_check_field* field = &type->fields[i];
    if (field->nested != NULL && !Describe(kernel, field->nested)) {
      return 0;
    }
    mk_type_add_field(made, field->name, field->type_code, field->flags, field->offset,
                      field->size);
  }
  return mk_type_end(made);
}

/* Writes the described values into a new object (or into `object` at `base`). */
static void Fill(mk_kernel* kernel, mk_structure* object, uint32_t base,
                 const quiran_kernel_check_structure* type) {
  uint32_t i;
  for (i = 0; i < type->field_count; ++i) {
    const quiran_kernel_check_field* field = &type->fields[i];
    const uint32_t at = base + field->offset;
    if (field->nested != NULL) {
      if ((field->flags & QUIRAN_DECLARED_TYPE_FLAG) == 0) {
        mk_structure_place_object(object, at, field->nested->type_id);
      }
      Fill(kernel, object, at, field->nested);
    } else if (field->type_code == QUIRAN_FIELD_TEXT) {
      mk_structure_set_text(object, at, (const uint16_t*)field->data, field->length);
    } else if (field->type_code == QUIRAN_FIELD_BYTES) {
      mk_structure_write(object, at, field->data, field->size);
    } else {
      mk_structure_write(object, at, &field->integer, field->size); /* little-endian */
    }
  }
}

static void* Build(void* context, const quiran_kernel_check_structure* type) {
  mk_kernel* kernel = (mk_kernel*)context;
  mk_structure* object;
  int described;
  mk_lock(kernel); /* Describe tests, then defines: one thread at a time */
  described = Describe(kernel, type);
  mk_unlock(kernel);
  if (!described) {
    return NULL;
  }
  object = mk_structure_new(kernel, type->type_id, type->size);
  if (object != NULL) {
    Fill(kernel, object, 0, type);
  }
  return object;
}

static void Destroy(void* context, void* object) {
  mk_structure_free((mk_kernel*)context, (mk_structure*)object);
}

static void Close(void* context) {
  mk_shutdown((mk_kernel*)context);
}

QUIRAN_KERNEL_CHECK_EXPORT int32_t
quiran_kernel_check_open_adapter(quiran_kernel_check_adapter* adapter) {
  mk_kernel* kernel = mk_start();
  if (kernel == NULL) {
    return -1;
  }
  memset(adapter, 0, sizeof(*adapter));
  adapter->context = kernel;
  adapter->root = &Root;
  adapter->publish = &Publish;
  adapter->build_structure = &Build;
  adapter->destroy_structure = &Destroy;
  adapter->close = &Close;
  return 0;
}
