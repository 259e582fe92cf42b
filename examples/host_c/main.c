/* A host written in C: it loads the module, creates one bridge with services of its own,
 * subscribes two messages, lets the (simulated) kernel deliver messages from its
 * threads, reads three fields of each forwarded message through the view, releases the
 * bridge and checks that the module may be unloaded.
 *
 * Every host object below is a struct whose first member points to a table of functions;
 * each function takes the object first and uses ULK_CALL, exactly as the module's
 * interfaces declare them in quiran_bridge/. The kernel is the simulated one of the
 * project's test kit (sim/c_api), standing in for the real kernel.
 *
 * Usage: host_c [module path]; the default is the module next to the program, wherever it
 * is started from. Exits with 0 when every check holds. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* readlink */
#endif
#include "quiran_bridge/quiran_bridge.h"
#include "sim/c_api/quiran_sim_c.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

/* ---- The messages: class 7, ids 1 and 2 subscribed, id 3 not. Each carries one
 * structure of type 1000: a count, a label and a nested position of type 1001. Field
 * offsets leave the first pointer-sized word for the object's table. */
enum { MessageClass = 7, ReadingType = 1000, PositionType = 1001 };
#define WORD ((uint32_t)sizeof(void*))
#define COUNT_OFFSET WORD
#define LABEL_OFFSET (2 * WORD)
#define POSITION_OFFSET (4 * WORD)
#define POSITION_SIZE (WORD + 8)
#define READING_SIZE (POSITION_OFFSET + POSITION_SIZE)

static int failures = 0;
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* ---- Reference counting shared by the host's objects: the module must give back every
 * reference it takes. They are static, so Release never frees. */
typedef struct HostObject {
  const void* table; /* the object's function table: first, as the module expects */
  atomic_int references;
} HostObject;

/* The three IObject slots of an interface Type, which take a Type* and count on the
 * HostObject behind it. The module asks the host's objects for no further interface. */
#define DEFINE_OBJECT_SLOTS(Type)                                                       \
  static int32_t ULK_CALL Type##_AddRef(Type* self) {                                   \
    return atomic_fetch_add(&((HostObject*)self)->references, 1) + 1;                   \
  }                                                                                     \
  static int32_t ULK_CALL Type##_Release(Type* self) {                                  \
    return atomic_fetch_sub(&((HostObject*)self)->references, 1) - 1;                   \
  }                                                                                     \
  static int32_t ULK_CALL Type##_QueryInterface(Type* self, uint32_t iid, void** out) { \
    (void)self;                                                                         \
    (void)iid;                                                                          \
    *out = NULL;                                                                        \
    return ULK_RESULT_NO_INTERFACE;                                                     \
  }
#define OBJECT_SLOTS(Type) Type##_AddRef, Type##_Release, Type##_QueryInterface

/* ---- The allocator: the C library's heap, with a count of blocks still out. */
static atomic_int live_blocks;

static void* ULK_CALL Allocate(ulk_IAllocator* self, uint32_t size) {
  (void)self;
  void* block = malloc(size != 0 ? size : 1);
  if (block != NULL) {
    atomic_fetch_add(&live_blocks, 1);
  }
  return block;
}
static void* ULK_CALL Reallocate(ulk_IAllocator* self, void* block, uint32_t size) {
  (void)self;
  (void)block;
  (void)size;
  return NULL; /* never called by the module */
}
static void ULK_CALL Free(ulk_IAllocator* self, void* block) {
  (void)self;
  if (block != NULL) {
    atomic_fetch_sub(&live_blocks, 1);
    free(block);
  }
}
DEFINE_OBJECT_SLOTS(ulk_IAllocator)
static const ulk_IAllocatorVtbl allocator_table = {OBJECT_SLOTS(ulk_IAllocator), Allocate,
                                                   Reallocate, Free};
static HostObject allocator = {&allocator_table, 0};

/* ---- The tracer: held by the module, never called. */
DEFINE_OBJECT_SLOTS(ulk_ITracer)
static const ulk_ITracerVtbl tracer_table = {OBJECT_SLOTS(ulk_ITracer)};
static HostObject tracer = {&tracer_table, 0};

/* ---- The root provider hands out the kernel's root object. */
static quiran_sim_kernel* kernel;

static int32_t ULK_CALL GetRoot(kd_IQuiranRootProvider* self, quiran_KernelObject** out) {
  (void)self;
  *out = quiran_sim_kernel_root(kernel);
  return ULK_RESULT_OK;
}
DEFINE_OBJECT_SLOTS(kd_IQuiranRootProvider)
static const kd_IQuiranRootProviderVtbl root_provider_table = {OBJECT_SLOTS(kd_IQuiranRootProvider),
                                                               GetRoot};
static HostObject root_provider = {&root_provider_table, 0};

/* ---- The sink: called on kernel threads, one call at a time per bridge, with a view of
 * the message that is valid during the call only. It reads three fields and counts
 * what it found. */
static int forwarded[3];   /* by message id 1, 2 and 3 */
static int fields_as_sent; /* messages whose three fields read back as sent */

static int IsText(const ulk_wchar16* text, uint32_t length, const char* expected) {
  uint32_t i;
  if (length != strlen(expected)) {
    return 0;
  }
  for (i = 0; i < length; ++i) {
    if (text[i] != (ulk_wchar16)expected[i]) {
      return 0;
    }
  }
  return 1;
}

static int32_t ULK_CALL OnMessage(kd_IQuiranMessageSink* self, const kd_MessageKey* key,
                                  ulk_IStorage* storage) {
  ulk_variant_t count, label, x;
  int32_t count_value = 0, x_value = 0;
  const ulk_wchar16* text = NULL;
  uint32_t length = 0;
  (void)self;
  if (key->message_id >= 1 && key->message_id <= 3) {
    ++forwarded[key->message_id - 1];
  }

  /* GetValue fills an empty variant that the caller owns; clear it after use. */
  ulkVariantInit(&count);
  ulkVariantInit(&label);
  ulkVariantInit(&x);
  if (storage->lpVtbl->GetValue(storage, ULK_WIDE("count"), &count) == ULK_RESULT_OK &&
      storage->lpVtbl->GetValue(storage, ULK_WIDE("label"), &label) == ULK_RESULT_OK &&
      storage->lpVtbl->GetValue(storage, ULK_WIDE("position.x"), &x) == ULK_RESULT_OK &&
      ulkVariantGetInt32(&count, &count_value) && ulkVariantGetText(&label, &text, &length) &&
      ulkVariantGetInt32(&x, &x_value) && count_value == 42 && IsText(text, length, "ready") &&
      x_value == -7) {
    ++fields_as_sent;
  }
  ulkVariantClear(&count);
  ulkVariantClear(&label); /* gives the text's buffer back to the process heap */
  ulkVariantClear(&x);
  return ULK_RESULT_OK; /* ignored by the module */
}
DEFINE_OBJECT_SLOTS(kd_IQuiranMessageSink)
static const kd_IQuiranMessageSinkVtbl sink_table = {OBJECT_SLOTS(kd_IQuiranMessageSink),
                                                     OnMessage};
static HostObject sink = {&sink_table, 0};

/* ---- The service locator: the module asks it for the four services above, each by
 * (interface id, service id), and releases what it gets. */
static int32_t ULK_CALL GetService(ulk_IServiceLocator* self, uint32_t iid, uint32_t service_id,
                                   void** out) {
  HostObject* service = NULL;
  (void)self;
  if (iid == ULK_IID_IALLOCATOR && service_id == ULK_SERVICE_ID_DEFAULT) {
    service = &allocator;
  } else if (iid == ULK_IID_ITRACER && service_id == ULK_SERVICE_ID_DEFAULT) {
    service = &tracer;
  } else if (iid == ULK_IID_IQUIRAN_ROOT_PROVIDER && service_id == ULK_SERVICE_ID_DEFAULT) {
    service = &root_provider;
  } else if (iid == ULK_IID_IQUIRAN_MESSAGE_SINK && service_id == ULK_SERVICE_ID_MESSAGE_SINK) {
    service = &sink;
  }
  *out = service;
  if (service == NULL) {
    return ULK_RESULT_NOT_FOUND;
  }
  atomic_fetch_add(&service->references, 1); /* one counted reference for the caller */
  return ULK_RESULT_OK;
}
DEFINE_OBJECT_SLOTS(ulk_IServiceLocator)
static const ulk_IServiceLocatorVtbl locator_table = {OBJECT_SLOTS(ulk_IServiceLocator),
                                                      GetService};
static HostObject locator = {&locator_table, 0};

/* ---- Loading the module by file name and finding its two exports. */
#if defined(_WIN32)
typedef HMODULE Module;
/* Windows looks in the program's folder first. */
static const char* DefaultModulePath(char* buffer, size_t size) {
  (void)buffer;
  (void)size;
  return "quiran_bridge.dll";
}
static Module OpenModule(const char* path) {
  return LoadLibraryA(path);
}
static void* FindExport(Module module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  void* pointer;
  memcpy(&pointer, &address, sizeof(pointer));
  return pointer;
}
static void CloseModule(Module module) {
  FreeLibrary(module);
}
#else
typedef void* Module;
/* The program's own folder, from /proc/self/exe; the current folder if that cannot be
 * read. */
static const char* DefaultModulePath(char* buffer, size_t size) {
  static const char name[] = "libquiran_bridge.so";
  ssize_t length = readlink("/proc/self/exe", buffer, size);
  if (length >= (ssize_t)size) {
    length = 0; /* cut short */
  }
  while (length > 0 && buffer[length - 1] != '/') {
    --length;
  }
  if (length <= 0 || (size_t)length + sizeof(name) > size) {
    return "./libquiran_bridge.so";
  }
  memcpy(buffer + length, name, sizeof(name));
  return buffer;
}
static Module OpenModule(const char* path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static void* FindExport(Module module, const char* name) {
  return dlsym(module, name);
}
static void CloseModule(Module module) {
  dlclose(module);
}
#endif

/* ---- What the kernel's threads send: message id 1, 2 or 3 in turn. */
static quiran_sim_message MakeMessage(void* context, unsigned thread, unsigned index) {
  quiran_sim_message message;
  message.message_class = MessageClass;
  message.message_id = (thread + index) % 3 + 1;
  message.payload = quiran_sim_structure_payload((quiran_sim_structure*)context);
  return message;
}

/* The kernel's structure types: what the view reads field names and types from. */
static void RegisterTypes(void) {
  const quiran_sim_field position[] = {{"x", QUIRAN_FIELD_INT32, WORD, 0, 0},
                                       {"y", QUIRAN_FIELD_INT32, WORD + 4, 0, 0}};
  const quiran_sim_field reading[] = {{"count", QUIRAN_FIELD_INT32, COUNT_OFFSET, 0, 0},
                                      {"label", QUIRAN_FIELD_TEXT, LABEL_OFFSET, 0, 0},
                                      {"position", PositionType, POSITION_OFFSET, 0, 0}};
  CHECK(quiran_sim_kernel_register_structure(kernel, PositionType, position, 2) == 0);
  CHECK(quiran_sim_kernel_register_structure(kernel, ReadingType, reading, 3) == 0);
}

/* One message's structure object, as the kernel would hand it over. */
static quiran_sim_structure* MakeReading(void) {
  quiran_sim_structure* reading = quiran_sim_structure_create(ReadingType, READING_SIZE);
  quiran_sim_structure* position = quiran_sim_structure_create(PositionType, POSITION_SIZE);
  CHECK(reading != NULL && position != NULL);
  CHECK(quiran_sim_structure_set_int32(position, WORD, -7) == 0);
  CHECK(quiran_sim_structure_set_int32(position, WORD + 4, 3) == 0);
  CHECK(quiran_sim_structure_set_int32(reading, COUNT_OFFSET, 42) == 0);
  CHECK(quiran_sim_structure_set_text(reading, LABEL_OFFSET, "ready") == 0);
  CHECK(quiran_sim_structure_set_structure(reading, POSITION_OFFSET, position) == 0);
  return reading;
}

int main(int argc, char** argv) {
  enum { Threads = 4, PerThread = 30 };
  char default_path[4096];
  const char* path = argc > 1 ? argv[1] : DefaultModulePath(default_path, sizeof(default_path));
  ulkGetObjectFactoryFunction get_object_factory;
  ulkCanUnloadModuleFunction can_unload_module;
  ulk_IObjectFactory* factory = NULL;
  kd_IQuiranService* bridge = NULL;
  const kd_MessageKey keys[2] = {{MessageClass, 1}, {MessageClass, 2}};
  quiran_sim_structure* reading;
  quiran_sim_counts counts;
  uint32_t delivered = 0;
  void* address;
  Module module;

  kernel = quiran_sim_kernel_create();
  CHECK(kernel != NULL);
  RegisterTypes();

  /* 1. Load the module and find its exports. */
  module = OpenModule(path);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s\n", path);
    return 1;
  }
  address = FindExport(module, ULK_GET_OBJECT_FACTORY_EXPORT);
  memcpy(&get_object_factory, &address, sizeof(address));
  address = FindExport(module, ULK_CAN_UNLOAD_MODULE_EXPORT);
  memcpy(&can_unload_module, &address, sizeof(address));
  CHECK(get_object_factory != NULL && can_unload_module != NULL);

  /* 2. The factory creates a bridge that takes its services from our locator. */
  CHECK(get_object_factory(NULL, ULK_CLSID_BRIDGE, &factory) == ULK_RESULT_OK);
  CHECK(factory->lpVtbl->CreateInstance(factory, (ulk_IServiceLocator*)&locator,
                                        ULK_IID_IQUIRAN_SERVICE, (void**)&bridge) == ULK_RESULT_OK);
  factory->lpVtbl->Release(factory);
  if (bridge == NULL) {
    fprintf(stderr, "no bridge\n");
    return 1;
  }

  /* 3. Subscribe two messages; the bridge registers a kernel handler for their class. */
  CHECK(bridge->lpVtbl->Subscribe(bridge, 2, keys) == ULK_RESULT_OK);

  /* 4. The kernel delivers messages from four threads at once to the bridge's receiver;
   * the bridge forwards ids 1 and 2 to the sink and drops id 3. */
  reading = MakeReading();
  CHECK(quiran_sim_kernel_deliver_from_threads(kernel, quiran_sim_kernel_last_receiver(kernel),
                                               Threads, PerThread, MakeMessage, reading,
                                               &delivered) == 0);
  CHECK(delivered == Threads * PerThread);
  CHECK(forwarded[0] == Threads * PerThread / 3 && forwarded[1] == Threads * PerThread / 3);
  CHECK(forwarded[2] == 0);
  CHECK(fields_as_sent == forwarded[0] + forwarded[1]);

  /* 5. Release the bridge: it removes its handlers, closes its receiver and gives back
   * every service reference and block. Then the module may be unloaded. */
  CHECK(bridge->lpVtbl->Release(bridge) == 0);
  CHECK(can_unload_module() == 0);
  CHECK(quiran_sim_kernel_counts(kernel, &counts) == 0);
  CHECK(counts.receivers == 1 && counts.open_receivers == 0 && counts.handlers == 0);
  CHECK(counts.live_text_buffers == 0 && counts.bad_frees == 0);
  CHECK(atomic_load(&allocator.references) == 0 && atomic_load(&tracer.references) == 0);
  CHECK(atomic_load(&root_provider.references) == 0 && atomic_load(&sink.references) == 0);
  CHECK(atomic_load(&locator.references) == 0 && atomic_load(&live_blocks) == 0);

  CloseModule(module);
  quiran_sim_structure_destroy(reading);
  quiran_sim_kernel_destroy(kernel);
  printf("forwarded %d and %d messages of %u delivered; %d read as sent; %s\n", forwarded[0],
         forwarded[1], (unsigned)delivered, fields_as_sent, failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
