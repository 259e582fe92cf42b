/*
 * Stands in for the kernel by filling the function tables through which a bridge calls it.
 * Creating a child object yields a receiver, and setting pointer properties stores the bridge and
 * its callback there for later delivery. Type lookups go from the id in an object's header to a
 * descriptor registered with DefineType, so types must be defined before their fields are looked
 * up. Name conversion and comparison are reached by function id and share no state between
 * threads.
 */
#include "bench/lean_kernel.h"

#include "quiran_bridge/kernel.h"

#include <cstring>

namespace bench::lean_kernel {

namespace {

// Converted names land in a small per-thread ring: the view holds at most two converted
// texts at once, so four slots are never reused while still in use.
constexpr std::size_t RingSlots = 4;
// Includes the terminating zero, so a narrow text is cut after 255 characters.
constexpr std::size_t SlotUnits = 256;
thread_local char16_t ring[RingSlots][SlotUnits];
thread_local std::size_t next_slot = 0;

// UTF-16 text is handed back in place; narrow text is widened into the ring.
std::int32_t ULK_CALL Convert(quiran::KernelTextBuffer* out, std::uint32_t, std::uint32_t max,
                              const void* text, std::uint32_t, quiran::CodePage code_page) {
  if (code_page == quiran::Utf16CodePage) {
    auto* units = static_cast<const char16_t*>(text);
    std::uint32_t length = 0;
    // Stops at max or at the first zero, whichever comes first. A text cut by max has no
    // terminator at its end, so readers must go by length.
    while (length < max && units[length] != 0) {
      ++length;
    }
    out->data = const_cast<char16_t*>(units);
    out->length = length;
    return 0;
  }
  char16_t* slot = ring[next_slot];
  next_slot = (next_slot + 1) % RingSlots;
  auto* bytes = static_cast<const unsigned char*>(text);
  std::uint32_t length = 0;
  while (length < SlotUnits - 1 && length < max && bytes[length] != 0) {
    // Reading through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9
    // becomes 0x00E9, not 0xFFE9.
    slot[length] = bytes[length];
    ++length;
  }
  slot[length] = 0;
  out->data = slot;
  out->length = length;
  return 0;
}

// Tests equality only: -1 means different, not smaller. The left length counts UTF-16 units and
// byte_length counts bytes, so "count" matches at 5 units against 10 bytes. Empty texts return
// early, before either pointer is read.
std::int32_t ULK_CALL Compare(quiran::KernelTextBuffer* left, std::uint32_t, std::uint32_t,
                              const void* text, std::uint32_t byte_length, quiran::CodePage,
                              std::uint32_t, std::uint32_t) {
  const std::uint32_t units = byte_length / 2;
  if (left->length != units) {
    return -1;
  }
  if (units == 0) {
    return 0;
  }
  return std::memcmp(left->data, text, units * 2u) == 0 ? 0 : -1;
}

}  // namespace

struct Operations {
  // The cast holds only for the root object, so functions that use it must be called on the root
  // and not on a receiver.
  static Kernel* Of(quiran::KernelObject* root) { return static_cast<Kernel::Root*>(root)->kernel; }

  static std::int32_t ULK_CALL LoadModule(quiran::KernelObject*, quiran::KernelObject** out,
                                          const char*, std::uint32_t, quiran::CodePage) {
    // Every load succeeds with this one shared object, whatever name is asked for.
    static quiran::KernelObject module{nullptr};
    *out = &module;
    return 0;
  }
  static std::int32_t ULK_CALL CreateChildObject(quiran::KernelObject* self,
                                                 quiran::KernelObject** out, std::uint32_t,
                                                 std::uint32_t, std::uint32_t) {
    Kernel* kernel = Of(self);
    kernel->receivers_.emplace_back();
    Receiver& receiver = kernel->receivers_.back();
    // The receiver takes over the root's table, so later calls made on it reach these same
    // functions. Its address is handed out, so it must stay in place while further receivers are
    // added.
    receiver.table = self->table;
    *out = &receiver;
    return 0;
  }
  static std::int32_t ULK_CALL SetPointerProperty(quiran::KernelObject* self,
                                                  std::uint32_t property, void* value) {
    // Valid only for objects made by CreateChildObject. Properties other than the two below are
    // accepted and dropped.
    auto* receiver = static_cast<Receiver*>(self);
    if (property == quiran::BridgePointerProperty) {
      receiver->bridge = value;
    } else if (property == quiran::ReceiveCallbackProperty) {
      receiver->callback = reinterpret_cast<quiran::ReceiveCallback>(value);
    }
    return 0;
  }
  static std::int32_t ULK_CALL FinishObjectCreation(quiran::KernelObject*) { return 0; }
  static void* ULK_CALL GetPointerProperty(quiran::KernelObject* self, std::uint32_t property) {
    return property == quiran::BridgePointerProperty ? static_cast<Receiver*>(self)->bridge
                                                     : nullptr;
  }
  // Keeps no record of the key, so a bridge subscribed to 1000 keys leaves this kernel in the same
  // state as one subscribed to a single key.
  static std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject*, std::uint32_t,
                                                 std::uint32_t, quiran::KernelObject*,
                                                 std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t) {
    return 0;
  }
  static std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject*, std::uint32_t,
                                                    quiran::KernelObject*) {
    return 0;
  }
  // The receiver stays in the kernel's list with its bridge and callback still set.
  static std::int32_t ULK_CALL CloseObject(quiran::KernelObject*) { return 0; }
  // Converted texts live in the ring or in the caller's own text.
  static std::int32_t ULK_CALL FreeKernelMemory(quiran::KernelObject*, void*) { return 0; }
  static std::int32_t ULK_CALL FindStructureDescriptor(quiran::KernelObject* self,
                                                       const quiran::StructureDescriptor** out,
                                                       std::uint32_t type_id) {
    Kernel* kernel = Of(self);
    // An id below the first structure code wraps to a huge unsigned index and fails the range
    // check. Ids skipped between defined types have null fields and are reported as not found too.
    const std::uint32_t index = type_id - quiran::FirstStructureTypeCode;
    if (index >= kernel->descriptors_.size() || kernel->descriptors_[index].fields == nullptr) {
      *out = nullptr;
      return -1;
    }
    *out = &kernel->descriptors_[index];
    return 0;
  }
  // Returns 0 even for an unknown id; only the null pointer tells the caller that nothing was
  // found.
  static std::int32_t ULK_CALL ResolveKernelFunction(quiran::KernelObject*, void** out,
                                                     std::uint32_t, std::uint32_t function_id,
                                                     std::uint32_t) {
    if (function_id == quiran::KernelStringConvertId) {
      *out = reinterpret_cast<void*>(&Convert);
    } else if (function_id == quiran::KernelStringCompareId) {
      *out = reinterpret_cast<void*>(&Compare);
    } else {
      *out = nullptr;
    }
    return 0;
  }
  static std::uint32_t ULK_CALL GetTypeId(quiran::StructureObject* self) {
    std::uint32_t type_id;
    // The id follows the table pointer, where InitObject puts it; the two offsets must change
    // together.
    std::memcpy(&type_id, reinterpret_cast<unsigned char*>(self) + sizeof(void*), sizeof(type_id));
    return type_id;
  }

  // Entries are positional and must follow the member order of KernelObjectTable.
  static constexpr quiran::KernelObjectTable table{
      &LoadModule,         &CreateChildObject,       &SetPointerProperty,   &FinishObjectCreation,
      &GetPointerProperty, &AddMessageHandler,       &RemoveMessageHandler, &CloseObject,
      &FreeKernelMemory,   &FindStructureDescriptor, &ResolveKernelFunction};
  static constexpr quiran::StructureObjectTable structure_table{&GetTypeId};
};

Kernel::Kernel() {
  root_.table = &Operations::table;
  root_.kernel = this;
}

// Keeps the pointer without copying the fields, so the table must outlive its use by the kernel.
// The id must not be below the first structure code, or the index wraps. Defining an id again
// replaces its fields.
void Kernel::DefineType(std::uint32_t type_id, const quiran::FieldDescriptor* fields) {
  const std::uint32_t index = type_id - quiran::FirstStructureTypeCode;
  if (index >= descriptors_.size()) {
    descriptors_.resize(index + 1, quiran::StructureDescriptor{});
  }
  descriptors_[index].fields = fields;
}

// Writes only the table pointer and the type id, 12 bytes with 8-byte pointers; the caller fills
// in the field values.
void Kernel::InitObject(unsigned char* object, std::uint32_t type_id) {
  const quiran::StructureObjectTable* table = &Operations::structure_table;
  std::memcpy(object, &table, sizeof(table));
  std::memcpy(object + sizeof(void*), &type_id, sizeof(type_id));
}

}  // namespace bench::lean_kernel
