/* The binary interface, measured as a C compiler of this target sees the public headers,
 * against the table kept in the repository for this pointer width: sizes, offsets and
 * slot numbers of every shape that crosses the boundary, the values of its identifiers
 * and constants, and the module's exports. Any difference fails, naming the shape.
 *
 *   abi_table_test           compare (the module is loaded from the current folder)
 *   abi_table_test --print   print the measured table, to review a deliberate change */
#include "quiran_bridge/quiran_bridge.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define MODULE_FILE "quiran_bridge.dll"
#else
#include <dlfcn.h>
/* The slash makes dlopen take this as a path relative to the current folder. A bare file name
   would be searched for in the system's library directories instead. */
#define MODULE_FILE "./libquiran_bridge.so"
#endif

/* One measured fact. `what` is the key that the comparison looks up, so two entries must not share
   it, and `what` and `value` printed together must equal a line of the expected table. */
typedef struct Entry {
  const char* what; /* "size ulk_variant_t", "slot ulk_IStorageVtbl.GetValue", ... */
  /* Wide enough for a size_t of either pointer width and for a 32-bit identifier, so one printf
     length modifier serves all entries. */
  unsigned long long value;
  /* Chooses the number's notation. Lines are compared as text, so changing this flag makes an
     entry differ from the table even when its value is the same. */
  int hexadecimal;
} Entry;

/* The label is the type's name as spelled at the use, so renaming a type also renames its line in
   the table. */
#define SIZE(type) \
  { "size " #type, sizeof(type), 0 }
#define OFFSET(type, member) \
  { "offset " #type "." #member, offsetof(type, member), 0 }
/* Dividing by the pointer size turns bytes into a count that is the same at both widths. It holds
   only for tables made of nothing but function pointers. */
#define SLOTS(table) \
  { "slots " #table, sizeof(table) / sizeof(void*), 0 }
/* A byte offset of 24 with 8-byte pointers and one of 12 with 4-byte pointers both give slot 3. */
#define SLOT(table, member) \
  { "slot " #table "." #member, offsetof(table, member) / sizeof(void*), 0 }
/* The cast to 32 bits comes first so that a negative constant is not sign-extended: -1 prints as
   0xFFFFFFFF rather than with sixteen digits. The # operator keeps the macro's own name in the
   label instead of its expansion. */
#define VALUE(name) \
  { "value " #name, (unsigned long long)(uint32_t)(name), 1 }

/* Measured again for every interface, so a table that put these three elsewhere is reported under
   its own name. */
#define OBJECT_SLOTS(table) SLOT(table, AddRef), SLOT(table, Release), SLOT(table, QueryInterface)

/* The order matters only to --print, because the comparison finds entries by name. A new entry
   needs a line in the expected table of each pointer width. Entries that start with "export " also
   tell CheckExports which names to look up. */
static const Entry measured[] = {
    /* Plain structures. */
    SIZE(kd_MessageKey),
    OFFSET(kd_MessageKey, message_class),
    OFFSET(kd_MessageKey, message_id),
    SIZE(ulk_wide_string_t),
    OFFSET(ulk_wide_string_t, data),
    OFFSET(ulk_wide_string_t, length),
    OFFSET(ulk_wide_string_t, capacity),
    OFFSET(ulk_wide_string_t, allocator),
    OFFSET(ulk_wide_string_t, inline_buffer),
    SIZE(ulk_byte_vector_t),
    OFFSET(ulk_byte_vector_t, first),
    OFFSET(ulk_byte_vector_t, last),
    OFFSET(ulk_byte_vector_t, end_of_storage),
    OFFSET(ulk_byte_vector_t, allocator),
    SIZE(ulk_variant_t),
    {"align ulk_variant_t", _Alignof(ulk_variant_t), 0},
    OFFSET(ulk_variant_t, kind),
    OFFSET(ulk_variant_t, payload),
    SIZE(quiran_KernelObject),
    SIZE(quiran_StructureObject),
    SIZE(quiran_FieldDescriptor),
    OFFSET(quiran_FieldDescriptor, type_code),
    OFFSET(quiran_FieldDescriptor, name),
    OFFSET(quiran_FieldDescriptor, flags),
    OFFSET(quiran_FieldDescriptor, offset),
    OFFSET(quiran_FieldDescriptor, size),
    OFFSET(quiran_FieldDescriptor, reserved),
    SIZE(quiran_StructureDescriptor),
    OFFSET(quiran_StructureDescriptor, reserved),
    OFFSET(quiran_StructureDescriptor, fields),
    SIZE(quiran_KernelText),
    OFFSET(quiran_KernelText, text),
    OFFSET(quiran_KernelText, length),
    SIZE(quiran_KernelTextBuffer),
    OFFSET(quiran_KernelTextBuffer, data),
    OFFSET(quiran_KernelTextBuffer, length),
    OFFSET(quiran_KernelTextBuffer, reserved),

    /* Function tables. */
    SLOTS(ulk_IObjectVtbl),
    OBJECT_SLOTS(ulk_IObjectVtbl),
    SLOTS(ulk_IServiceLocatorVtbl),
    OBJECT_SLOTS(ulk_IServiceLocatorVtbl),
    SLOT(ulk_IServiceLocatorVtbl, GetService),
    SLOTS(ulk_IAllocatorVtbl),
    OBJECT_SLOTS(ulk_IAllocatorVtbl),
    SLOT(ulk_IAllocatorVtbl, Allocate),
    SLOT(ulk_IAllocatorVtbl, Reallocate),
    SLOT(ulk_IAllocatorVtbl, Free),
    SLOTS(ulk_ITracerVtbl),
    OBJECT_SLOTS(ulk_ITracerVtbl),
    SLOTS(kd_IQuiranRootProviderVtbl),
    OBJECT_SLOTS(kd_IQuiranRootProviderVtbl),
    SLOT(kd_IQuiranRootProviderVtbl, GetRoot),
    SLOTS(kd_IQuiranMessageSinkVtbl),
    OBJECT_SLOTS(kd_IQuiranMessageSinkVtbl),
    SLOT(kd_IQuiranMessageSinkVtbl, OnMessage),
    SLOTS(ulk_IObjectFactoryVtbl),
    OBJECT_SLOTS(ulk_IObjectFactoryVtbl),
    SLOT(ulk_IObjectFactoryVtbl, CreateInstance),
    SLOTS(kd_IQuiranServiceVtbl),
    OBJECT_SLOTS(kd_IQuiranServiceVtbl),
    SLOT(kd_IQuiranServiceVtbl, Subscribe),
    SLOTS(ulk_IStorageVtbl),
    OBJECT_SLOTS(ulk_IStorageVtbl),
    SLOT(ulk_IStorageVtbl, CreateStorage),
    SLOT(ulk_IStorageVtbl, OpenStorage),
    SLOT(ulk_IStorageVtbl, DeleteStorage),
    SLOT(ulk_IStorageVtbl, EnumStorages),
    SLOT(ulk_IStorageVtbl, EnumValues),
    SLOT(ulk_IStorageVtbl, HasValue),
    SLOT(ulk_IStorageVtbl, GetValueKind),
    SLOT(ulk_IStorageVtbl, SetValue),
    SLOT(ulk_IStorageVtbl, DeleteValue),
    SLOT(ulk_IStorageVtbl, Flush),
    SLOT(ulk_IStorageVtbl, Revert),
    SLOT(ulk_IStorageVtbl, GetValue),
    SLOT(ulk_IStorageVtbl, Close),
    SLOTS(quiran_KernelObjectTable),
    SLOT(quiran_KernelObjectTable, LoadModule),
    SLOT(quiran_KernelObjectTable, CreateChildObject),
    SLOT(quiran_KernelObjectTable, SetPointerProperty),
    SLOT(quiran_KernelObjectTable, FinishObjectCreation),
    SLOT(quiran_KernelObjectTable, GetPointerProperty),
    SLOT(quiran_KernelObjectTable, AddMessageHandler),
    SLOT(quiran_KernelObjectTable, RemoveMessageHandler),
    SLOT(quiran_KernelObjectTable, CloseObject),
    SLOT(quiran_KernelObjectTable, FreeKernelMemory),
    SLOT(quiran_KernelObjectTable, FindStructureDescriptor),
    SLOT(quiran_KernelObjectTable, ResolveKernelFunction),
    SLOTS(quiran_StructureObjectTable),
    SLOT(quiran_StructureObjectTable, GetTypeId),

    /* Identifiers. */
    VALUE(ULK_IID_IOBJECT),
    VALUE(ULK_IID_IOBJECT_FACTORY),
    VALUE(ULK_IID_IALLOCATOR),
    VALUE(ULK_IID_ITRACER),
    VALUE(ULK_IID_IQUIRAN_ROOT_PROVIDER),
    VALUE(ULK_IID_IQUIRAN_MESSAGE_SINK),
    VALUE(ULK_IID_IQUIRAN_SERVICE),
    VALUE(ULK_CLSID_BRIDGE),
    VALUE(ULK_SERVICE_ID_DEFAULT),
    VALUE(ULK_SERVICE_ID_MESSAGE_SINK),

    /* Result codes. */
    VALUE(ULK_RESULT_OK),
    VALUE(ULK_RESULT_NO_INTERFACE),
    VALUE(ULK_RESULT_OUT_OF_MEMORY),
    VALUE(ULK_RESULT_NOT_IMPLEMENTED),
    VALUE(ULK_RESULT_NOT_FOUND),
    VALUE(ULK_RESULT_FAILED),
    VALUE(ULK_RESULT_PURE_CALL),

    /* Variant kinds. */
    VALUE(ULK_VARIANT_EMPTY),
    VALUE(ULK_VARIANT_INT32),
    VALUE(ULK_VARIANT_INT64),
    VALUE(ULK_VARIANT_OBJECT),
    VALUE(ULK_VARIANT_STRING),
    VALUE(ULK_VARIANT_WIDE_STRING),
    VALUE(ULK_VARIANT_BYTE_VECTOR),

    /* Kernel constants and field type codes. */
    VALUE(QUIRAN_CODE_PAGE_NARROW),
    VALUE(QUIRAN_CODE_PAGE_UTF16),
    VALUE(QUIRAN_RECEIVER_IID),
    VALUE(QUIRAN_BRIDGE_POINTER_PROPERTY),
    VALUE(QUIRAN_RECEIVE_CALLBACK_PROPERTY),
    VALUE(QUIRAN_STRUCTURE_PAYLOAD_MARKER),
    {"value sizeof(QUIRAN_PARAMS_MODULE_NAME)", sizeof(QUIRAN_PARAMS_MODULE_NAME), 0},
    VALUE(QUIRAN_KERNEL_FUNCTION_TABLE),
    VALUE(QUIRAN_KERNEL_STRING_CONVERT_ID),
    VALUE(QUIRAN_KERNEL_STRING_COMPARE_ID),
    VALUE(QUIRAN_KERNEL_TEXT_MAX_LENGTH),
    VALUE(QUIRAN_FIELD_TABLE_END),
    VALUE(QUIRAN_DECLARED_TYPE_FLAG),
    VALUE(QUIRAN_FIRST_STRUCTURE_TYPE_CODE),
    VALUE(QUIRAN_FIELD_UINT8),
    VALUE(QUIRAN_FIELD_UINT16),
    VALUE(QUIRAN_FIELD_INT32),
    VALUE(QUIRAN_FIELD_INT64),
    VALUE(QUIRAN_FIELD_UINT32),
    VALUE(QUIRAN_FIELD_INT16),
    VALUE(QUIRAN_FIELD_BYTES),
    VALUE(QUIRAN_FIELD_TEXT),

    /* Exports, with the bytes of their arguments (what the callee pops on 32-bit
     * Windows); each must be found under its plain name in the built module. */
    {"export ulkGetObjectFactory", sizeof(void*) + sizeof(uint32_t) + sizeof(void*), 0},
    {"export ulkCanUnloadModule", 0, 0},
};
/* An enum constant is an int, so the loops compare it with their int counters without mixing
   signed and unsigned. */
enum { MeasuredCount = sizeof(measured) / sizeof(measured[0]) };

/* The table of this pointer width, one "what value" line each, written in at build time. */
static const char* const expected[] = {
#include "abi_expected.inc"
};
enum { ExpectedCount = sizeof(expected) / sizeof(expected[0]) };

/* Must reproduce the table's lines character for character: the second export entry becomes
   "export ulkCanUnloadModule 0", while a hexadecimal 26 ends in 0x0000001A. Text that does not fit
   in `size` is cut and still terminated. */
static void Format(const Entry* entry, char* line, size_t size) {
  snprintf(line, size, entry->hexadecimal ? "%s 0x%08llX" : "%s %llu", entry->what, entry->value);
}

/* The shape a line is about: "ulk_variant_t" of "offset ulk_variant_t.payload 8". */
static void ShapeOf(const char* what, char* shape, size_t size) {
  const char* start = strchr(what, ' ');
  size_t length;
  /* Skips the leading kind word. Text without a space is used from its beginning. */
  start = start != NULL ? start + 1 : what;
  /* Stops at the member's dot, at the space before the value or at the end of the text. For
     "offset ulk_variant_t.payload 8" the length is 13, which is "ulk_variant_t". */
  length = strcspn(start, ". ");
  /* Keeps one byte for the terminator, which memcpy does not add, so a 128-byte buffer takes at
     most 127 characters. `size` must not be 0. */
  if (length >= size) {
    length = size - 1;
  }
  memcpy(shape, start, length);
  shape[length] = 0;
}

/* The module's exports, found under their plain names and not under decorated ones. */
static int CheckExports(void) {
  int failures = 0;
  int i;
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(MODULE_FILE);
#else
  /* RTLD_NOW binds every function at load, so an unresolved one fails here and not at some later
     call. RTLD_LOCAL keeps the module's names out of the global scope. */
  void* module = dlopen(MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
#endif
  /* Counts as a single failure and ends the check. Going on with a null handle could search the
     whole process instead of the module, since glibc's RTLD_DEFAULT is null. */
  if (module == NULL) {
    printf("exports: cannot load %s\n", MODULE_FILE);
    return 1;
  }
  for (i = 0; i < MeasuredCount; ++i) {
    const char* name;
    int found;
    /* The 7 here and in the pointer step below is the length of "export " with its space; both
       change if the prefix does. */
    if (strncmp(measured[i].what, "export ", 7) != 0) {
      continue;
    }
    name = measured[i].what + 7;
#if defined(_WIN32)
    found = GetProcAddress(module, name) != NULL;
    {
      char decorated[128];
      /* The value is the argument byte count that forms the suffix: with 4-byte pointers the
         factory export has 4 + 4 + 4 bytes, so the name tried is ulkGetObjectFactory@12. */
      snprintf(decorated, sizeof(decorated), "%s@%llu", name, measured[i].value);
      /* A decorated name is a failure of its own, counted separately from a missing plain name. */
      if (GetProcAddress(module, decorated) != NULL) {
        printf("%s: exported under its decorated name %s as well\n", name, decorated);
        ++failures;
      }
    }
#else
    found = dlsym(module, name) != NULL;
#endif
    /* The loop continues after a missing export, so one run reports them all. */
    if (!found) {
      printf("%s: not exported by %s\n", name, MODULE_FILE);
      ++failures;
    }
  }
#if defined(_WIN32)
  FreeLibrary(module);
#else
  dlclose(module);
#endif
  return failures;
}

/* Compares in both directions, then checks the exports, and adds up every difference before
   deciding the exit code. */
int main(int argc, char** argv) {
  char line[256];
  char shape[128];
  int failures = 0;
  int i, j;

  /* Handled before any comparison: printing neither reads the expected table nor loads the module,
     so it works while the two disagree. */
  if (argc > 1 && strcmp(argv[1], "--print") == 0) {
    for (i = 0; i < MeasuredCount; ++i) {
      Format(&measured[i], line, sizeof(line));
      printf("%s\n", line);
    }
    return 0;
  }

  /* Every measured entry must be in the table with the same value ... */
  for (i = 0; i < MeasuredCount; ++i) {
    const size_t what_length = strlen(measured[i].what);
    int listed = 0;
    Format(&measured[i], line, sizeof(line));
    for (j = 0; j < ExpectedCount; ++j) {
      /* The space after the name is needed because some names begin others: "slot
         ulk_IStorageVtbl.GetValue" also matches the start of the GetValueKind line, where the next
         character is K. The prefix test must come first, since it proves that the line is long
         enough to be indexed there. */
      if (strncmp(expected[j], measured[i].what, what_length) == 0 &&
          expected[j][what_length] == ' ') {
        /* Set before the values are compared, so a changed value is reported as a difference and
           not also as a missing line. */
        listed = 1;
        if (strcmp(expected[j], line) != 0) {
          ShapeOf(measured[i].what, shape, sizeof(shape));
          printf("%s: the table says \"%s\", this build has \"%s\"\n", shape, expected[j], line);
          ++failures;
        }
        /* Only the first line with this name counts. */
        break;
      }
    }
    if (!listed) {
      ShapeOf(measured[i].what, shape, sizeof(shape));
      printf("%s: \"%s\" is not in the table\n", shape, line);
      ++failures;
    }
  }
  /* ... and every line of the table measured. */
  for (j = 0; j < ExpectedCount; ++j) {
    /* This pass looks at names alone, as the first one has already compared the values. It catches
       a table line whose entry was removed or renamed in `measured`. */
    int known = 0;
    for (i = 0; i < MeasuredCount && !known; ++i) {
      const size_t what_length = strlen(measured[i].what);
      known = strncmp(expected[j], measured[i].what, what_length) == 0 &&
              expected[j][what_length] == ' ';
    }
    if (!known) {
      ShapeOf(expected[j], shape, sizeof(shape));
      printf("%s: \"%s\" is in the table but no longer measured\n", shape, expected[j]);
      ++failures;
    }
  }
  /* Runs even when the table already differs, so one run shows both kinds of failure. */
  failures += CheckExports();

  if (failures == 0) {
    printf("%d entries as in the table\n", (int)MeasuredCount);
  }
  /* The count is reduced to 0 or 1 because POSIX systems keep only the low 8 bits of an exit
     status, where 256 failures would read as success. */
  return failures == 0 ? 0 : 1;
}
