/* The simulated kernel, callable from C: enough to drive the module from a host written
 * in C (or any language with a C FFI, through the shared library) and to test a host's
 * sink without a real kernel. A kernel made here hands its root
 * object to the host's root provider, holds structure types, builds structure objects
 * and delivers them as messages from threads of its own, as a kernel would.
 *
 * Functions that can fail return 0 on success and -1 on failure (a null kernel or
 * structure, an unknown receiver, a type registered twice, a write outside a structure,
 * a structure nested in itself, no memory, a kernel thread that could not be started);
 * those that return a pointer return null instead. The variant readers at the end are
 * truth values instead: 1 when they stored a value, else 0. None lets a C++ exception
 * through.
 *
 * The kernel records the calls made to it (its operations and the two text functions)
 * for tests in C++ to read; from C only their number is seen. A record keeps the first
 * QUIRAN_SIM_DEFAULT_RECORD_LIMIT calls and counts the rest, so that a long run holds
 * steady memory. */
#ifndef QUIRAN_SIM_C_H
#define QUIRAN_SIM_C_H

#include "quiran_bridge/variant.h"

#include <stdint.h>

/* Only the kernel object's name is needed here: quiran_bridge/kernel.h defines it. */
#ifdef __cplusplus
namespace quiran {
struct KernelObject;
}
typedef quiran::KernelObject quiran_KernelObject;
extern "C" {
#else
typedef struct quiran_KernelObject quiran_KernelObject;
#endif

/* The kit's version, "MAJOR.MINOR.PATCH" (QUIRAN_BRIDGE_VERSION_STRING of the build): of
 * the library actually loaded, which a host that finds the shared kit at run time
 * compares with what it was written for. */
const char* quiran_sim_version(void);

typedef struct quiran_sim_kernel quiran_sim_kernel;
typedef struct quiran_sim_structure quiran_sim_structure;

/* A kernel with no structure types; null when no memory is left, or while another
 * simulated kernel is alive (the module keeps one kernel root for the whole process).
 * Destroy it only after the last bridge that uses it is released. */
quiran_sim_kernel* quiran_sim_kernel_create(void);
void quiran_sim_kernel_destroy(quiran_sim_kernel* kernel);

/* The root object, for the host's IQuiranRootProvider::GetRoot. */
quiran_KernelObject* quiran_sim_kernel_root(quiran_sim_kernel* kernel);

/* The receiver that the latest bridge created, or null before any: where its messages
 * go. */
quiran_KernelObject* quiran_sim_kernel_last_receiver(quiran_sim_kernel* kernel);

/* How many calls the records keep (the kernel's and the text functions', which are
 * process-wide): enabled 0 keeps none from now, 1 keeps them again; limit is the most kept
 * (QUIRAN_SIM_NO_RECORD_LIMIT: all). Calls are counted either way. */
#define QUIRAN_SIM_DEFAULT_RECORD_LIMIT 10000u
#define QUIRAN_SIM_NO_RECORD_LIMIT 0xFFFFFFFFu
int quiran_sim_kernel_set_recording(quiran_sim_kernel* kernel, int enabled);
int quiran_sim_kernel_set_record_limit(quiran_sim_kernel* kernel, uint32_t limit);

/* One entry of a structure type's field table. name may be null (an unnamed entry);
 * size is read for bytes fields; flags QUIRAN_DECLARED_TYPE_FLAG makes type_code
 * the type id of a nested structure. */
typedef struct quiran_sim_field {
  const char* name;
  uint32_t type_code;
  uint32_t offset;
  uint32_t size;
  uint32_t flags;
} quiran_sim_field;

/* Registers structure type type_id with count fields, which the kernel copies. */
int quiran_sim_kernel_register_structure(quiran_sim_kernel* kernel, uint32_t type_id,
                                         const quiran_sim_field* fields, uint32_t count);

/* A zeroed structure object of size bytes (at least one pointer) that reports type_id;
 * null when no memory is left. */
quiran_sim_structure* quiran_sim_structure_create(uint32_t type_id, uint32_t size);
void quiran_sim_structure_destroy(quiran_sim_structure* structure);

/* Field writers, at byte offsets from the start of the object. */
int quiran_sim_structure_set_int32(quiran_sim_structure* structure, uint32_t offset, int32_t value);
int quiran_sim_structure_set_int64(quiran_sim_structure* structure, uint32_t offset, int64_t value);
int quiran_sim_structure_set_bytes(quiran_sim_structure* structure, uint32_t offset,
                                   const void* data, uint32_t size);
/* A text record pointing at a copy of the zero-terminated UTF-8 text. */
int quiran_sim_structure_set_text(quiran_sim_structure* structure, uint32_t offset,
                                  const char* utf8);
/* Copies nested in at offset and takes it over: nested is destroyed, even on failure,
 * except when it is structure itself, which is refused and left as it was. */
int quiran_sim_structure_set_structure(quiran_sim_structure* structure, uint32_t offset,
                                       quiran_sim_structure* nested);

/* The object, as a message's payload; it lives as long as the structure. */
void* quiran_sim_structure_payload(quiran_sim_structure* structure);

/* What a delivering thread sends as message index of thread thread: a structure object
 * payload (from quiran_sim_structure_payload). */
typedef struct quiran_sim_message {
  uint32_t message_class;
  uint32_t message_id;
  void* payload;
} quiran_sim_message;
typedef quiran_sim_message (*quiran_sim_make_message)(void* context, unsigned thread,
                                                      unsigned index);

/* Starts threads kernel threads at once; each delivers per_thread messages made by make
 * (called on that thread) to receiver, for the classes it has a handler for. Returns
 * after all have finished, with the number delivered in *delivered. When not every
 * thread can be started, none delivers anything and the call fails. */
int quiran_sim_kernel_deliver_from_threads(quiran_sim_kernel* kernel, quiran_KernelObject* receiver,
                                           unsigned threads, unsigned per_thread,
                                           quiran_sim_make_message make, void* context,
                                           uint32_t* delivered);

/* The same, with the message written into *message (zeroed before each call) instead of
 * returned: for hosts whose FFI cannot return a structure from a callback (ctypes). */
typedef void (*quiran_sim_write_message)(void* context, unsigned thread, unsigned index,
                                         quiran_sim_message* message);
int quiran_sim_kernel_deliver_written_from_threads(quiran_sim_kernel* kernel,
                                                   quiran_KernelObject* receiver, unsigned threads,
                                                   unsigned per_thread,
                                                   quiran_sim_write_message write, void* context,
                                                   uint32_t* delivered);

/* Counters for leak checks. */
typedef struct quiran_sim_counts {
  uint32_t receivers;           /* receivers created */
  uint32_t open_receivers;      /* of them, not closed */
  uint32_t handlers;            /* message handlers still registered, on all receivers */
  uint32_t deliveries;          /* callbacks started, on all receivers */
  uint32_t live_text_buffers;   /* kernel text buffers not given back (process-wide) */
  uint32_t bad_frees;           /* FreeKernelMemory of memory that was not handed out */
  uint32_t recorded_calls;      /* kernel operation calls kept in the record */
  uint32_t recorded_text_calls; /* text function calls kept in the record (process-wide) */
} quiran_sim_counts;
int quiran_sim_kernel_counts(const quiran_sim_kernel* kernel, quiran_sim_counts* counts);

/* The variant functions of quiran_bridge/variant.h as callable functions, for hosts
 * whose language cannot use a C header's inline functions (a C FFI). They do exactly
 * what ulkVariantInit, ulkVariantClear and the readers do: clear gives a text's or
 * byte vector's buffer back to the process heap (or the allocator it records) and
 * accepts null; a reader returns 1 and stores the value when the kind matches, else (or
 * for a null argument) 0 and stores nothing. A text is length UTF-16 code units followed by a 0
 * unit, valid until the variant is cleared. */
uint32_t quiran_sim_variant_size(void); /* sizeof(ulk_variant_t): 40, or 48 on 64-bit */
void quiran_sim_variant_init(ulk_variant_t* value);
void quiran_sim_variant_clear(ulk_variant_t* value);
uint32_t quiran_sim_variant_kind(const ulk_variant_t* value);
int quiran_sim_variant_get_int32(const ulk_variant_t* value, int32_t* out);
int quiran_sim_variant_get_int64(const ulk_variant_t* value, int64_t* out);
int quiran_sim_variant_get_text(const ulk_variant_t* value, const ulk_wchar16** text,
                                uint32_t* length);
int quiran_sim_variant_get_bytes(const ulk_variant_t* value, const uint8_t** data, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif /* QUIRAN_SIM_C_H */
