/* The kernel check: takes a kernel through every operation that the module calls, the way
 * the module calls it, and reports which points of the kernel contract hold.
 *
 * A kernel team writes one adapter: a few plain C functions that only it can write (the
 * root object, publishing a message, building and destroying a structure object). Every
 * other step goes through the kernel's own table of operations. docs/kernel-check.md has
 * a complete adapter and what each check establishes. */
#ifndef QUIRAN_KERNEL_CHECK_H
#define QUIRAN_KERNEL_CHECK_H

#include "quiran_bridge/kernel.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quiran_kernel_check_structure quiran_kernel_check_structure;

/* One field of a described structure type, with the value that the built object holds
 * there. The same record is the field table entry that FindStructureDescriptor must
 * report for the type. */
typedef struct quiran_kernel_check_field {
  const char* name;   /* zero-terminated ASCII */
  uint32_t type_code; /* a basic QUIRAN_FIELD_* code, or the nested type's id (66 and up) */
  uint32_t flags;     /* QUIRAN_DECLARED_TYPE_FLAG or 0 */
  uint32_t offset;    /* bytes from the start of the containing object */
  uint32_t size;      /* bytes that the field takes in the object */
  /* The value: the low `size` bytes of `integer`, little-endian, for the integer codes;
   * `size` bytes at `data` for QUIRAN_FIELD_BYTES and for the codes that the view does not
   * read (zero when `data` is null); for QUIRAN_FIELD_TEXT a KernelText record pointing at
   * a copy of the `length` UTF-16 units at `data` that lives as long as the object, or a
   * record with a null pointer when `data` is null; for a nested type, the object that
   * `nested` describes, at `offset`. */
  uint64_t integer;
  const void* data;
  uint32_t length;
  const quiran_kernel_check_structure* nested;
} quiran_kernel_check_field;

/* A structure type and the values of one object of it. Without QUIRAN_DECLARED_TYPE_FLAG
 * a nested object is a structure object of its own (its first word points to a table
 * whose GetTypeId reports nested->type_id); with the flag only its fields are read. */
struct quiran_kernel_check_structure {
  uint32_t type_id;
  uint32_t size; /* bytes of the object, its table word included */
  const quiran_kernel_check_field* fields;
  uint32_t field_count;
};

/* What the kernel team writes. Every function may be called from any thread, several at
 * once. */
typedef struct quiran_kernel_check_adapter {
  void* context;
  /* The kernel's root object, as the host's root provider hands it to the module. */
  quiran_KernelObject* (*root)(void* context);
  /* Publishes a message to the kernel's delivery, which hands it to every receiver with a
   * handler for message_class, on the kernel's threads; 0, or negative when refused. */
  int32_t (*publish)(void* context, uint32_t message_class, uint32_t message_id, void* payload,
                     uint32_t size);
  /* A structure object holding the described values, null on failure. From then on the
   * kernel describes its type and the nested types (FindStructureDescriptor). */
  void* (*build_structure)(void* context, const quiran_kernel_check_structure* structure);
  void (*destroy_structure)(void* context, void* object);
  /* Ends the adapter; may be null. */
  void (*close)(void* context);
  /* Optional, may be null: how many buffers that KernelStringConvert filled the kernel
   * holds right now (not yet taken back by FreeKernelMemory). With it the check proves
   * that FreeKernelMemory really frees; without it the check says so in a note. */
  uint64_t (*live_text_buffers)(void* context);
} quiran_kernel_check_adapter;

/* Fills *adapter; 0, or negative when the kernel cannot be started. The check calls it
 * once per check where each check runs in a child process of its own (on Linux, and in
 * the command quiran-kernel-check on Windows) and once per run where the checks share the
 * calling process (a program's own call of quiran_kernel_check_run on Windows). */
typedef int32_t (*quiran_kernel_check_open_function)(quiran_kernel_check_adapter* adapter);

/* The function that an adapter library exports for `quiran-kernel-check --adapter LIB`. */
#define QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME "quiran_kernel_check_open_adapter"
#if defined(_WIN32)
#define QUIRAN_KERNEL_CHECK_EXPORT __declspec(dllexport)
#else
#define QUIRAN_KERNEL_CHECK_EXPORT __attribute__((visibility("default")))
#endif

typedef struct quiran_kernel_check_options {
  /* Runs this check alone; null runs every check. */
  const char* only;
  /* Writes a JUnit XML report there too; null writes none. */
  const char* junit_path;
  /* The module that the end-to-end check loads; null looks next to the running program,
   * then in ../lib from it. */
  const char* module_path;
  /* Told of each outcome after it is printed; reason is empty when the check passed. */
  void (*on_result)(void* context, const char* check, int passed, const char* reason);
  void* result_context;
} quiran_kernel_check_options;

/* Runs the checks, printing `PASS name` or `FAIL name: reason` for each and a tally line.
 * Returns 0 when all passed, 1 when any failed, 2 for a check name that does not exist or
 * an adapter that does not open. options may be null. On Linux each check runs in a
 * child process of its own. On Windows, called from a program's own code, the checks run
 * in the calling process: an exit() that the adapter or the kernel calls during the run
 * ends it with status 1, after the line of the check it happened in and the tally (the
 * command quiran-kernel-check runs each check in a child process of its own there too). */
int quiran_kernel_check_run(quiran_kernel_check_open_function open,
                            const quiran_kernel_check_options* options);

/* The name of check `index` in the order they run, or null past the last. */
const char* quiran_kernel_check_name(uint32_t index);

#ifdef __cplusplus
}
#endif

#endif /* QUIRAN_KERNEL_CHECK_H */
