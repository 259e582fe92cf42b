/* The kernel as the module calls it: kernel objects and their one table of operations,
 * the receive callback, structure objects and their field tables, text records and the
 * two text functions, and the kernel's constants. A kernel provides these shapes; a host
 * only passes the kernel's root object on. One definition for both languages: quiran::Name in
 * C++, where the structs also carry forwarding calls that add nothing to their layout,
 * and quiran_Name in C. */
#ifndef QUIRAN_BRIDGE_KERNEL_H
#define QUIRAN_BRIDGE_KERNEL_H

#include "quiran_bridge/base.h"

#ifdef __cplusplus
#include <cstring>
#endif

/* Code pages: narrow text (UTF-8, as the module passes field names and module names)
 * and UTF-16. */
#define QUIRAN_CODE_PAGE_NARROW (-12)
#define QUIRAN_CODE_PAGE_UTF16 1200

/* The receiver: CreateChildObject's iid, and the two pointer properties that the module
 * sets on it (the bridge, and the ReceiveCallback that the kernel calls). */
#define QUIRAN_RECEIVER_IID 9u
#define QUIRAN_BRIDGE_POINTER_PROPERTY 0x20C01001u
#define QUIRAN_RECEIVE_CALLBACK_PROPERTY 0x21F01000u
/* The receive callback's size argument for a payload that is a structure object. */
#define QUIRAN_STRUCTURE_PAYLOAD_MARKER 0xFFFFFFFFu
/* The kernel module that every bridge has the kernel load (10 bytes, no terminator). */
#define QUIRAN_PARAMS_MODULE_NAME "params.qmx"
/* ResolveKernelFunction's table and function ids of the two text functions, and the max
 * argument that the module passes to both. */
#define QUIRAN_KERNEL_FUNCTION_TABLE 38u
#define QUIRAN_KERNEL_STRING_CONVERT_ID 0x0A02700Bu
#define QUIRAN_KERNEL_STRING_COMPARE_ID 0xCB15477Bu
#define QUIRAN_KERNEL_TEXT_MAX_LENGTH 0xFFFFu

/* Field tables: the flags word of the entry that ends one; the flag by which an entry's
 * type_code names a nested structure's type directly; type codes from here upward,
 * compared unsigned, are structure type ids (a plain nested structure). */
#define QUIRAN_FIELD_TABLE_END 0xFFFFFFFFu
#define QUIRAN_DECLARED_TYPE_FLAG 0x80u
#define QUIRAN_FIRST_STRUCTURE_TYPE_CODE 66u

/* Basic field type codes and the variant kind that GetValue reads each into. */
#define QUIRAN_FIELD_UINT8 2u  /* int32 */
#define QUIRAN_FIELD_UINT16 3u /* int32 */
#define QUIRAN_FIELD_INT32 4u  /* int32 */
#define QUIRAN_FIELD_INT64 5u  /* int64 */
#define QUIRAN_FIELD_UINT32 6u /* int32, the same 32 bits */
#define QUIRAN_FIELD_INT16 17u /* int32 */
#define QUIRAN_FIELD_BYTES 48u /* byte vector of the field's size */
#define QUIRAN_FIELD_TEXT 56u  /* wide string, from a KernelText */

/* The shapes below are written once, with their C++ names. C spells them quiran_Name:
 * these macros rename them for the length of this header only. */
#ifdef __cplusplus
namespace quiran {
#else
#define KernelObjectTable quiran_KernelObjectTable
#define KernelObject quiran_KernelObject
#define StructureDescriptor quiran_StructureDescriptor
#define StructureObjectTable quiran_StructureObjectTable
#define StructureObject quiran_StructureObject
#define FieldDescriptor quiran_FieldDescriptor
#define KernelTextBuffer quiran_KernelTextBuffer
#define KernelText quiran_KernelText
#define ReceiveCallback quiran_ReceiveCallback
#define KernelStringConvertFunction quiran_KernelStringConvertFunction
#define KernelStringCompareFunction quiran_KernelStringCompareFunction
#endif

typedef struct KernelObject KernelObject;
typedef struct StructureDescriptor StructureDescriptor;

/* One table for every kernel object (the root, a receiver, a module handle); the
 * operations marked root are called on the root only. Unnamed uint32_t arguments are
 * passed as 0. */
typedef struct KernelObjectTable {
  /* root: loads a kernel module by its narrow name. */
  int32_t(ULK_CALL* LoadModule)(KernelObject* self, KernelObject** out_module, const char* name,
                                uint32_t length, int32_t code_page);
  int32_t(ULK_CALL* CreateChildObject)(KernelObject* self, KernelObject** out, uint32_t iid,
                                       uint32_t, uint32_t);
  int32_t(ULK_CALL* SetPointerProperty)(KernelObject* self, uint32_t property, void* value);
  int32_t(ULK_CALL* FinishObjectCreation)(KernelObject* self);
  void*(ULK_CALL* GetPointerProperty)(KernelObject* self, uint32_t property);
  int32_t(ULK_CALL* AddMessageHandler)(KernelObject* self, uint32_t message_class, uint32_t,
                                       KernelObject* root, uint32_t, uint32_t, uint32_t, uint32_t);
  int32_t(ULK_CALL* RemoveMessageHandler)(KernelObject* self, uint32_t message_class,
                                          KernelObject* object);
  /* Stops the object's callbacks before it returns. */
  int32_t(ULK_CALL* CloseObject)(KernelObject* self);
  /* root: frees what a text function allocated. */
  int32_t(ULK_CALL* FreeKernelMemory)(KernelObject* self, void* memory);
  /* root */
  int32_t(ULK_CALL* FindStructureDescriptor)(KernelObject* self, const StructureDescriptor** out,
                                             uint32_t type_id);
  /* root */
  int32_t(ULK_CALL* ResolveKernelFunction)(KernelObject* self, void** out, uint32_t table,
                                           uint32_t function_id, uint32_t reserved);
} KernelObjectTable;

struct KernelObject {
  const KernelObjectTable* table;

#ifdef __cplusplus
  int32_t LoadModule(KernelObject** out_module, const char* name, uint32_t length,
                     int32_t code_page) {
    return table->LoadModule(this, out_module, name, length, code_page);
  }
  int32_t CreateChildObject(KernelObject** out, uint32_t iid, uint32_t a, uint32_t b) {
    return table->CreateChildObject(this, out, iid, a, b);
  }
  int32_t SetPointerProperty(uint32_t property, void* value) {
    return table->SetPointerProperty(this, property, value);
  }
  int32_t FinishObjectCreation() {
    return table->FinishObjectCreation(this);
  }
  void* GetPointerProperty(uint32_t property) {
    return table->GetPointerProperty(this, property);
  }
  int32_t AddMessageHandler(uint32_t message_class, KernelObject* root) {
    return table->AddMessageHandler(this, message_class, 0, root, 0, 0, 0, 0);
  }
  int32_t RemoveMessageHandler(uint32_t message_class, KernelObject* object) {
    return table->RemoveMessageHandler(this, message_class, object);
  }
  int32_t CloseObject() {
    return table->CloseObject(this);
  }
  int32_t FreeKernelMemory(void* memory) {
    return table->FreeKernelMemory(this, memory);
  }
  int32_t FindStructureDescriptor(const StructureDescriptor** out, uint32_t type_id) {
    return table->FindStructureDescriptor(this, out, type_id);
  }
  int32_t ResolveKernelFunction(void** out, uint32_t function_table, uint32_t function_id) {
    return table->ResolveKernelFunction(this, out, function_table, function_id, 0);
  }
#endif
};

/* Called by kernel threads for each message delivered to a receiver; payload is a
 * StructureObject when size is QUIRAN_STRUCTURE_PAYLOAD_MARKER. */
typedef int32_t(ULK_CALL* ReceiveCallback)(KernelObject* receiver, uint32_t message_class,
                                           uint32_t message_id, uint32_t, uint32_t, uint32_t,
                                           void* payload, uint32_t size);

typedef struct StructureObject StructureObject;
typedef struct StructureObjectTable {
  uint32_t(ULK_CALL* GetTypeId)(StructureObject* self);
} StructureObjectTable;

/* A structure object begins with its table; its fields follow at their offsets. A nested
 * object lies wherever its field's offset puts it, so it need not be aligned. */
struct StructureObject {
  const StructureObjectTable* table;

#ifdef __cplusplus
  /* For an object at an address aligned for a pointer; StructureTypeId for any. */
  uint32_t GetTypeId() {
    return table->GetTypeId(this);
  }
#endif
};

#ifdef __cplusplus
/* The type id that the structure object at `object` reports, at any address: the table
 * word is copied out, and the object is handed on only as its address. */
inline uint32_t StructureTypeId(void* object) {
  const StructureObjectTable* table;
  std::memcpy(&table, object, sizeof(table));
  return table->GetTypeId(static_cast<StructureObject*>(object));
}
#endif

typedef struct FieldDescriptor {
  uint32_t type_code;
  const char* name; /* zero-terminated narrow text; may be null */
  uint32_t flags;
  uint32_t offset; /* bytes from the start of the containing structure object */
  uint32_t size;   /* read for QUIRAN_FIELD_BYTES only */
  uint32_t reserved[2];
} FieldDescriptor;

struct StructureDescriptor {
  uint32_t reserved[5];
  const FieldDescriptor* fields; /* ended by an entry whose flags are QUIRAN_FIELD_TABLE_END */
};

/* Contents of a QUIRAN_FIELD_TEXT field; the text need not be zero-terminated. */
typedef struct KernelText {
  const ulk_wchar16* text; /* may be null: empty text */
  uint32_t length;         /* in UTF-16 code units */
} KernelText;

/* Filled by KernelStringConvert; data goes back through FreeKernelMemory. */
typedef struct KernelTextBuffer {
  ulk_wchar16* data;
  uint32_t length; /* in UTF-16 code units */
  uint32_t reserved;
} KernelTextBuffer;

/* The kernel's text functions, found with ResolveKernelFunction. */
typedef int32_t(ULK_CALL* KernelStringConvertFunction)(KernelTextBuffer* out, uint32_t,
                                                       uint32_t max, const void* text, uint32_t,
                                                       int32_t code_page);
/* Non-negative when the two texts are equal. */
typedef int32_t(ULK_CALL* KernelStringCompareFunction)(KernelTextBuffer* left, uint32_t,
                                                       uint32_t max, const void* text,
                                                       uint32_t byte_length, int32_t code_page,
                                                       uint32_t, uint32_t);

#ifdef __cplusplus
using CodePage = int32_t;
constexpr CodePage NarrowTextCodePage = QUIRAN_CODE_PAGE_NARROW;
constexpr CodePage Utf16CodePage = QUIRAN_CODE_PAGE_UTF16;

constexpr uint32_t ReceiverInterfaceId = QUIRAN_RECEIVER_IID;
constexpr uint32_t BridgePointerProperty = QUIRAN_BRIDGE_POINTER_PROPERTY;
constexpr uint32_t ReceiveCallbackProperty = QUIRAN_RECEIVE_CALLBACK_PROPERTY;
constexpr uint32_t StructurePayloadMarker = QUIRAN_STRUCTURE_PAYLOAD_MARKER;

constexpr const char ParamsModuleName[] = QUIRAN_PARAMS_MODULE_NAME;
constexpr uint32_t ParamsModuleNameLength = sizeof(ParamsModuleName) - 1;

constexpr uint32_t KernelFunctionTable = QUIRAN_KERNEL_FUNCTION_TABLE;
constexpr uint32_t KernelStringConvertId = QUIRAN_KERNEL_STRING_CONVERT_ID;
constexpr uint32_t KernelStringCompareId = QUIRAN_KERNEL_STRING_COMPARE_ID;
constexpr uint32_t KernelTextMaxLength = QUIRAN_KERNEL_TEXT_MAX_LENGTH;

constexpr uint32_t FieldTableEnd = QUIRAN_FIELD_TABLE_END;
constexpr uint32_t DeclaredTypeFlag = QUIRAN_DECLARED_TYPE_FLAG;
constexpr uint32_t FirstStructureTypeCode = QUIRAN_FIRST_STRUCTURE_TYPE_CODE;

namespace FieldType {
constexpr uint32_t UInt8 = QUIRAN_FIELD_UINT8;
constexpr uint32_t UInt16 = QUIRAN_FIELD_UINT16;
constexpr uint32_t Int32 = QUIRAN_FIELD_INT32;
constexpr uint32_t Int64 = QUIRAN_FIELD_INT64;
constexpr uint32_t UInt32 = QUIRAN_FIELD_UINT32;
constexpr uint32_t Int16 = QUIRAN_FIELD_INT16;
constexpr uint32_t Bytes = QUIRAN_FIELD_BYTES;
constexpr uint32_t Text = QUIRAN_FIELD_TEXT;
}  // namespace FieldType
}  // namespace quiran

typedef quiran::KernelObjectTable quiran_KernelObjectTable;
typedef quiran::KernelObject quiran_KernelObject;
typedef quiran::ReceiveCallback quiran_ReceiveCallback;
typedef quiran::StructureObjectTable quiran_StructureObjectTable;
typedef quiran::StructureObject quiran_StructureObject;
typedef quiran::FieldDescriptor quiran_FieldDescriptor;
typedef quiran::StructureDescriptor quiran_StructureDescriptor;
typedef quiran::KernelText quiran_KernelText;
typedef quiran::KernelTextBuffer quiran_KernelTextBuffer;
typedef quiran::KernelStringConvertFunction quiran_KernelStringConvertFunction;
typedef quiran::KernelStringCompareFunction quiran_KernelStringCompareFunction;
#else
#undef KernelObjectTable
#undef KernelObject
#undef StructureDescriptor
#undef StructureObjectTable
#undef StructureObject
#undef FieldDescriptor
#undef KernelTextBuffer
#undef KernelText
#undef ReceiveCallback
#undef KernelStringConvertFunction
#undef KernelStringCompareFunction
#endif

ULK_STATIC_ASSERT(sizeof(quiran_KernelObjectTable) == 11 * sizeof(void*),
                  "one word per kernel operation");
ULK_STATIC_ASSERT(offsetof(quiran_KernelObjectTable, GetPointerProperty) == 4 * sizeof(void*),
                  "GetPointerProperty in slot 4");
ULK_STATIC_ASSERT(offsetof(quiran_KernelObjectTable, ResolveKernelFunction) == 10 * sizeof(void*),
                  "ResolveKernelFunction in slot 10");
ULK_STATIC_ASSERT(sizeof(quiran_KernelObject) == sizeof(void*),
                  "a kernel object begins with its table");
ULK_STATIC_ASSERT(sizeof(quiran_StructureObject) == sizeof(void*),
                  "a structure object begins with its table");
#if ULK_TARGET_32BIT
ULK_STATIC_ASSERT(sizeof(quiran_FieldDescriptor) == 28, "28-byte field entries");
ULK_STATIC_ASSERT(offsetof(quiran_FieldDescriptor, name) == 4, "name at 4");
ULK_STATIC_ASSERT(offsetof(quiran_FieldDescriptor, flags) == 8, "flags at 8");
ULK_STATIC_ASSERT(offsetof(quiran_FieldDescriptor, offset) == 12, "offset at 12");
ULK_STATIC_ASSERT(offsetof(quiran_FieldDescriptor, size) == 16, "size at 16");
ULK_STATIC_ASSERT(offsetof(quiran_StructureDescriptor, fields) == 20, "fields at 20");
ULK_STATIC_ASSERT(sizeof(quiran_KernelText) == 8, "pointer and length");
ULK_STATIC_ASSERT(sizeof(quiran_KernelTextBuffer) == 12, "three words");
#else
/* 64-bit Windows (LLP64) and Linux x86-64 (LP64) differ only in long, which no shape
 * uses: one set of 64-bit shapes serves both. */
ULK_STATIC_ASSERT(sizeof(quiran_FieldDescriptor) == 40, "natural alignment");
ULK_STATIC_ASSERT(offsetof(quiran_FieldDescriptor, name) == 8, "name at 8");
ULK_STATIC_ASSERT(offsetof(quiran_FieldDescriptor, flags) == 16, "flags at 16");
ULK_STATIC_ASSERT(offsetof(quiran_FieldDescriptor, offset) == 20, "offset at 20");
ULK_STATIC_ASSERT(offsetof(quiran_FieldDescriptor, size) == 24, "size at 24");
ULK_STATIC_ASSERT(offsetof(quiran_StructureDescriptor, fields) == 24, "natural alignment");
ULK_STATIC_ASSERT(sizeof(quiran_KernelText) == 16, "natural alignment");
ULK_STATIC_ASSERT(sizeof(quiran_KernelTextBuffer) == 16, "natural alignment");
#endif

#endif /* QUIRAN_BRIDGE_KERNEL_H */
