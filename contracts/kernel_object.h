// Kernel objects as the module calls them: a first word pointing to one table.
#pragma once

#include "contracts/base.h"
#include "contracts/kernel_constants.h"

#include <cstddef>

namespace quiran {

struct KernelObject;
struct StructureDescriptor;

/// One table for every kernel object (root, receiver, module handle); the operations
/// marked root in the kernel's contract are called on the root only.
struct KernelObjectTable {
  std::int32_t(ULK_CALL* LoadModule)(KernelObject* self, KernelObject** out_module,
                                     const char* name, std::uint32_t length, CodePage code_page);
  std::int32_t(ULK_CALL* CreateChildObject)(KernelObject* self, KernelObject** out,
                                            std::uint32_t iid, std::uint32_t, std::uint32_t);
  std::int32_t(ULK_CALL* SetPointerProperty)(KernelObject* self, std::uint32_t property,
                                             void* value);
  std::int32_t(ULK_CALL* FinishObjectCreation)(KernelObject* self);
  void*(ULK_CALL* GetPointerProperty)(KernelObject* self, std::uint32_t property);
  std::int32_t(ULK_CALL* AddMessageHandler)(KernelObject* self, std::uint32_t message_class,
                                            std::uint32_t, KernelObject* root, std::uint32_t,
                                            std::uint32_t, std::uint32_t, std::uint32_t);
  std::int32_t(ULK_CALL* RemoveMessageHandler)(KernelObject* self, std::uint32_t message_class,
                                               KernelObject* object);
  std::int32_t(ULK_CALL* CloseObject)(KernelObject* self);
  std::int32_t(ULK_CALL* FreeKernelMemory)(KernelObject* self, void* memory);
  std::int32_t(ULK_CALL* FindStructureDescriptor)(KernelObject* self,
                                                  const StructureDescriptor** out,
                                                  std::uint32_t type_id);
  std::int32_t(ULK_CALL* ResolveKernelFunction)(KernelObject* self, void** out, std::uint32_t table,
                                                std::uint32_t function_id, std::uint32_t reserved);
};

/// The calls below only forward to the table; they add nothing to the layout.
struct KernelObject {
  const KernelObjectTable* table;

  std::int32_t LoadModule(KernelObject** out_module, const char* name, std::uint32_t length,
                          CodePage code_page) {
    return table->LoadModule(this, out_module, name, length, code_page);
  }
  std::int32_t CreateChildObject(KernelObject** out, std::uint32_t iid, std::uint32_t a,
                                 std::uint32_t b) {
    return table->CreateChildObject(this, out, iid, a, b);
  }
  std::int32_t SetPointerProperty(std::uint32_t property, void* value) {
    return table->SetPointerProperty(this, property, value);
  }
  std::int32_t FinishObjectCreation() { return table->FinishObjectCreation(this); }
  void* GetPointerProperty(std::uint32_t property) {
    return table->GetPointerProperty(this, property);
  }
  std::int32_t AddMessageHandler(std::uint32_t message_class, KernelObject* root) {
    return table->AddMessageHandler(this, message_class, 0, root, 0, 0, 0, 0);
  }
  std::int32_t RemoveMessageHandler(std::uint32_t message_class, KernelObject* object) {
    return table->RemoveMessageHandler(this, message_class, object);
  }
  std::int32_t CloseObject() { return table->CloseObject(this); }
  std::int32_t FreeKernelMemory(void* memory) { return table->FreeKernelMemory(this, memory); }
  std::int32_t FindStructureDescriptor(const StructureDescriptor** out, std::uint32_t type_id) {
    return table->FindStructureDescriptor(this, out, type_id);
  }
  std::int32_t ResolveKernelFunction(void** out, std::uint32_t function_table,
                                     std::uint32_t function_id) {
    return table->ResolveKernelFunction(this, out, function_table, function_id, 0);
  }
};

/// Called by kernel threads for each message delivered to a receiver.
using ReceiveCallback = std::int32_t(ULK_CALL*)(KernelObject* receiver, std::uint32_t message_class,
                                                std::uint32_t message_id, std::uint32_t,
                                                std::uint32_t, std::uint32_t, void* payload,
                                                std::uint32_t size);

#if ULK_TARGET_32BIT
static_assert(sizeof(KernelObjectTable) == 11 * 4, "one word per kernel operation");
static_assert(offsetof(KernelObjectTable, GetPointerProperty) == 4 * 4, "slot 4");
static_assert(offsetof(KernelObjectTable, ResolveKernelFunction) == 10 * 4, "slot 10");
static_assert(sizeof(KernelObject) == 4, "a kernel object begins with its table");
#endif

}  // namespace quiran
