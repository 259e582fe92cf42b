/* A stand-in for a kernel team's own interface, the mk_* functions that adapter.c (the
 * minimal adapter of docs/kernel-check.md) calls: each one does its work on the kit's
 * simulated kernel, so that the adapter as the page writes it is built and checked. Your
 * kernel's own header takes its place. */
#ifndef MY_KERNEL_H
#define MY_KERNEL_H

#include <stdint.h>

/* The kernel is a shared library of its own, apart from the adapter, which calls it through
 * the kernel's import library on Windows. */
#if defined(_WIN32) && defined(MK_BUILDING_KERNEL)
#define MK_API __declspec(dllexport)
#elif defined(_WIN32)
#define MK_API
#else
#define MK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mk_kernel mk_kernel;
typedef struct mk_type mk_type;
/* A structure object: its address is the object itself, the message's payload. */
typedef struct mk_structure mk_structure;

/* A running kernel, or null when it cannot start. */
MK_API mk_kernel* mk_start(void);
MK_API void mk_shutdown(mk_kernel* kernel);
/* A lock of the kernel's for its users; not recursive. */
MK_API void mk_lock(mk_kernel* kernel);
MK_API void mk_unlock(mk_kernel* kernel);
/* The kernel's root object. */
MK_API void* mk_root(mk_kernel* kernel);
/* Hands the message to every receiver with a handler for its class; nonzero on success. */
MK_API int mk_publish(mk_kernel* kernel, uint32_t message_class, uint32_t message_id, void* payload,
                      uint32_t size);

/* Structure types: nonzero when described; a type is described by begin, its fields, end
 * (nonzero on success). */
MK_API int mk_has_type(mk_kernel* kernel, uint32_t type_id);
MK_API mk_type* mk_type_begin(mk_kernel* kernel, uint32_t type_id, uint32_t size);
MK_API void mk_type_add_field(mk_type* type, const char* name, uint32_t type_code, uint32_t flags,
                              uint32_t offset, uint32_t size);
MK_API int mk_type_end(mk_type* type);

/* Structure objects: a zeroed object of type_id, or null; writes at byte offsets. */
MK_API mk_structure* mk_structure_new(mk_kernel* kernel, uint32_t type_id, uint32_t size);
MK_API void mk_structure_place_object(mk_structure* object, uint32_t at, uint32_t type_id);
MK_API void mk_structure_set_text(mk_structure* object, uint32_t at, const uint16_t* text,
                                  uint32_t length);
MK_API void mk_structure_write(mk_structure* object, uint32_t at, const void* data, uint32_t size);
MK_API void mk_structure_free(mk_kernel* kernel, mk_structure* object);

#ifdef __cplusplus
}
#endif

#endif /* MY_KERNEL_H */
