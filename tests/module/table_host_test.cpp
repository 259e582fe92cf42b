// A host written against the binary interface alone: its objects are hand-built tables of
// functions that take the object first, as a host in C or from another compiler has them,
// and it calls the module's objects by slot number and reads the variant by byte offset.
// It drives the module from load to unload, so any change of a slot order or a layout
// that both sides of the C++ headers would share shows here.
#include "platform/system_heap.h"
#include "quiran_bridge/exports.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/message_key.h"
#include "quiran_bridge/result_codes.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "sim/module_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Word = std::uint32_t;

// The host's own names for the variant kinds it reads.
constexpr Word EmptyKind = 0;
// Kinds and offsets are spelled out here instead of taken from the module's headers, so a change
// to a value there makes the comparisons in the test fail instead of following along.
constexpr Word Int32Kind = 9;
constexpr Word WideStringKind = 15;

// ---- The tables, slot by slot.

struct ObjectSlots {
  // The other tables embed this struct as their first member, so these stay slots 0 to 2 whatever
  // the object is.
  std::int32_t(ULK_CALL* AddRef)(void* self);
  std::int32_t(ULK_CALL* Release)(void* self);
  std::int32_t(ULK_CALL* QueryInterface)(void* self, Word iid, void** out);
};
struct LocatorTable {
  ObjectSlots object;
  std::int32_t(ULK_CALL* GetService)(void* self, Word iid, Word service_id, void** out);
};
struct AllocatorTable {
  ObjectSlots object;
  void*(ULK_CALL* Allocate)(void* self, Word size);
  void*(ULK_CALL* Reallocate)(void* self, void* block, Word size);
  void(ULK_CALL* Free)(void* self, void* block);
};
struct RootProviderTable {
  ObjectSlots object;
  std::int32_t(ULK_CALL* GetRoot)(void* self, quiran::KernelObject** out);
};
struct SinkTable {
  ObjectSlots object;
  std::int32_t(ULK_CALL* OnMessage)(void* self, const kd::MessageKey* key, void* storage);
};
struct FactoryTable {
  ObjectSlots object;
  std::int32_t(ULK_CALL* CreateInstance)(void* self, void* locator, Word iid, void** out);
};
struct ServiceTable {
  ObjectSlots object;
  std::int32_t(ULK_CALL* Subscribe)(void* self, Word count, const kd::MessageKey* keys);
};
using Path = const ulk::wchar16*;
// Slots that the test never calls still have to hold their place: GetValue is slot 14 only because
// eleven entries stand between it and the three object slots.
struct StorageTable {
  ObjectSlots object;
  std::int32_t(ULK_CALL* CreateStorage)(void* self, Path, void**);
  std::int32_t(ULK_CALL* OpenStorage)(void* self, Path, void**);
  std::int32_t(ULK_CALL* DeleteStorage)(void* self, Path);
  std::int32_t(ULK_CALL* EnumStorages)(void* self, Path, void**);
  std::int32_t(ULK_CALL* EnumValues)(void* self, Path, void**);
  std::int32_t(ULK_CALL* HasValue)(void* self, Path);
  std::int32_t(ULK_CALL* GetValueKind)(void* self, Path, Word*);
  std::int32_t(ULK_CALL* SetValue)(void* self, Path, const void*);
  std::int32_t(ULK_CALL* DeleteValue)(void* self, Path);
  std::int32_t(ULK_CALL* Flush)(void* self);
  std::int32_t(ULK_CALL* Revert)(void* self);
  std::int32_t(ULK_CALL* GetValue)(void* self, Path path, void* variant);
  std::int32_t(ULK_CALL* Close)(void* self);
};
// The size catches a slot added or dropped, but not two that changed places; the calls in
// ReadField and OnMessage depend on the order.
static_assert(sizeof(StorageTable) == 16 * sizeof(void*), "sixteen storage slots");

// An object's first word points to its table, hence the double indirection. The table does not
// know its object, so the caller passes the same pointer again as the first argument.
template <class Table>
const Table& TableOf(void* object) {
  return **static_cast<const Table* const*>(object);
}

// ---- The host's objects: a table word, then the host's own data.

struct HostState;

// `table` must stay the first member, since that is the word a caller follows to the functions.
// The count starts at 0 and covers only references handed out through GetService or AddRef.
struct HostObject {
  const void* table;
  HostState* host;
  std::atomic<std::int32_t> references{0};
};

// Holds copies, because the variant they come from is gone once ReadField returns.
struct ReadValue {
  std::int32_t result = 0;
  Word kind = 0;
  std::int32_t number = 0;
  std::u16string text;
};

// The five objects live inside this struct and point back to it, so it must stay at one address
// while the module holds any of them.
struct HostState {
  HostObject locator;
  HostObject allocator;
  HostObject tracer;
  HostObject root_provider;
  HostObject sink;
  quiran::KernelObject* root = nullptr;
  std::atomic<int> live_blocks{0};
  std::vector<ReadValue> reads;
  std::vector<std::int32_t> other_slots;
};

HostObject& Self(void* self) {
  return *static_cast<HostObject*>(self);
}

std::int32_t ULK_CALL AddRef(void* self) {
  return ++Self(self).references;
}
// Reaching 0 destroys nothing: the object is a member of HostState, and the count is there for the
// test to check at the end.
std::int32_t ULK_CALL Release(void* self) {
  return --Self(self).references;
}
std::int32_t ULK_CALL QueryInterface(void*, Word, void** out) {
  *out = nullptr;
  return ulk::ResultNoInterface;
}
constexpr ObjectSlots kObjectSlots = {AddRef, Release, QueryInterface};

// Both the interface and the service id have to match. A service found is given with one reference
// already added, which the caller owes back through Release; otherwise `out` is null and no count
// changes.
std::int32_t ULK_CALL GetService(void* self, Word iid, Word service_id, void** out) {
  HostState& host = *Self(self).host;
  HostObject* service = nullptr;
  if (iid == ulk::IAllocatorInterfaceId && service_id == 0) {
    service = &host.allocator;
  } else if (iid == ulk::ITracerInterfaceId && service_id == 0) {
    service = &host.tracer;
  } else if (iid == kd::IQuiranRootProviderInterfaceId && service_id == 0) {
    service = &host.root_provider;
  } else if (iid == kd::IQuiranMessageSinkInterfaceId && service_id == kd::MessageSinkServiceId) {
    service = &host.sink;
  }
  *out = service;
  if (service == nullptr) {
    return ulk::ResultNotFound;
  }
  ++service->references;
  return ulk::ResultOk;
}

void* ULK_CALL Allocate(void* self, Word size) {
  ++Self(self).host->live_blocks;
  return std::malloc(size);
}
// Refuses every request and leaves the old block and `live_blocks` untouched.
void* ULK_CALL Reallocate(void*, void*, Word) {
  return nullptr;
}
void ULK_CALL Free(void* self, void* block) {
  --Self(self).host->live_blocks;
  std::free(block);
}

// Lent without a count: the kernel in the test owns the root and is declared before the host, so
// it outlives it.
std::int32_t ULK_CALL GetRoot(void* self, quiran::KernelObject** out) {
  *out = Self(self).host->root;
  return ulk::ResultOk;
}

// The variant as bytes: kind at 0, payload at 8; a wide string payload is data, length,
// capacity, allocator, then the inline buffer.
struct alignas(8) RawVariant {
  // GetValue writes straight into these bytes, so they must be no fewer than the module's variant
  // takes. With 8-byte pointers that is 6 * 8 + 24 = 72.
  unsigned char bytes[6 * sizeof(void*) + 24];
};
constexpr std::size_t PayloadOffset = 8;
// Two pointers (data, allocator) and two 32-bit words (length, capacity) precede the buffer: 8 +
// 16 + 8 = 32 with 8-byte pointers, 8 + 8 + 8 = 24 with 4-byte ones.
constexpr std::size_t InlineBufferOffset = PayloadOffset + 2 * sizeof(void*) + 8;

// Copying the bytes avoids reading the array through a pointer of another type. The offset is not
// checked, so offset plus value size must stay within the array.
template <class Value>
Value Read(const RawVariant& variant, std::size_t offset) {
  Value value;
  std::memcpy(&value, variant.bytes + offset, sizeof(value));
  return value;
}

// The variant starts zeroed, which is EmptyKind, so a read that fails without touching it is
// recorded as empty.
ReadValue ReadField(void* storage, Path path) {
  RawVariant variant{};
  ReadValue read;
  read.result = TableOf<StorageTable>(storage).GetValue(storage, path, &variant);
  read.kind = Read<Word>(variant, 0);
  if (read.kind == Int32Kind) {
    read.number = Read<std::int32_t>(variant, PayloadOffset);
  } else if (read.kind == WideStringKind) {
    const auto* data = Read<const ulk::wchar16*>(variant, PayloadOffset);
    const auto length = Read<Word>(variant, PayloadOffset + sizeof(void*));
    // Goes by the stored length and does not look for a terminator.
    for (Word i = 0; i < length; ++i) {
      read.text.push_back(static_cast<char16_t>(data[i]));
    }
    // The host disposes of the value: the module took the buffer from the process heap.
    if (reinterpret_cast<const unsigned char*>(data) != variant.bytes + InlineBufferOffset) {
      // Only text outside the variant has a block to give back; inline text ends with the variant
      // itself. The units are already copied, so nothing reads the block after this.
      ulk::platform::SystemHeapFree(const_cast<ulk::wchar16*>(data));
    }
  }
  return read;
}

std::int32_t ULK_CALL OnMessage(void* self, const kd::MessageKey* key, void* storage) {
  HostState& host = *Self(self).host;
  EXPECT_EQ(key->message_class, 7u);
  EXPECT_EQ(key->message_id, 1u);
  // The three paths cover a direct field, a field inside a nested structure and a name with no
  // entry; the test checks them by this order.
  host.reads.push_back(ReadField(storage, ULK_WIDE("count")));
  host.reads.push_back(ReadField(storage, ULK_WIDE("inner.name")));
  host.reads.push_back(ReadField(storage, ULK_WIDE("missing")));
  const StorageTable& table = TableOf<StorageTable>(storage);
  void* out = &host;  // must stay as it is
  // A braced list is evaluated left to right, so AddRef comes before Release and Close is the last
  // call on the storage.
  host.other_slots = {table.object.AddRef(storage),
                      table.object.Release(storage),
                      table.object.QueryInterface(storage, 0, &out),
                      table.HasValue(storage, ULK_WIDE("count")),
                      table.Flush(storage),
                      table.Close(storage)};
  EXPECT_EQ(out, &host);
  return 0;
}

// Initialised by position, so the functions must follow the slot order of their structs.
const LocatorTable kLocatorTable = {kObjectSlots, GetService};
const AllocatorTable kAllocatorTable = {kObjectSlots, Allocate, Reallocate, Free};
const ObjectSlots kTracerTable = kObjectSlots;
const RootProviderTable kRootProviderTable = {kObjectSlots, GetRoot};
const SinkTable kSinkTable = {kObjectSlots, OnMessage};

std::int32_t HeldReferences(const HostState& host) {
  return host.locator.references + host.allocator.references + host.tracer.references +
         host.root_provider.references + host.sink.references;
}

TEST(TableHost, DrivesTheModuleFromLoadToUnload) {
  sim::Kernel kernel;
  // `inner` lies at offset 16 and its `name` at offset 0 within it, so the text set at 16 below is
  // what "inner.name" reads.
  kernel.RegisterStructure(100, {{"count", quiran::FieldType::Int32, 8},
                                 {"inner", 200, 16, 0, quiran::DeclaredTypeFlag}});
  kernel.RegisterStructure(200, {{"name", quiran::FieldType::Text, 0}});
  sim::StructureBuilder message(100, 40);
  message.SetInt32(8, 41).SetText(16, u"kernel text");

  HostState host;
  host.root = kernel.root();
  host.locator.table = &kLocatorTable;
  host.allocator.table = &kAllocatorTable;
  host.tracer.table = &kTracerTable;
  host.root_provider.table = &kRootProviderTable;
  host.sink.table = &kSinkTable;
  for (HostObject* object :
       {&host.locator, &host.allocator, &host.tracer, &host.root_provider, &host.sink}) {
    // Has to be done before CreateInstance, because GetService reaches its services through this
    // pointer.
    object->host = &host;
  }

  std::string error;
  auto module = sim::LoadedModule::Open(sim::ModulePathNextToExecutable("quiran_bridge"), &error);
  ASSERT_NE(module, nullptr) << error;
  void* factory = nullptr;
  ASSERT_EQ(module->get_object_factory(nullptr, kd::BridgeClassId,
                                       reinterpret_cast<ulk::IObjectFactory**>(&factory)),
            ulk::ResultOk);

  void* bridge = nullptr;
  ASSERT_EQ(TableOf<FactoryTable>(factory).CreateInstance(factory, &host.locator,
                                                          kd::IQuiranServiceInterfaceId, &bridge),
            ulk::ResultOk);
  ASSERT_NE(bridge, nullptr);
  // The living bridge keeps the module loaded; the same call gives 0 once the bridge is released.
  EXPECT_EQ(module->can_unload_module(), 1);
  const kd::MessageKey key{7, 1};
  EXPECT_EQ(TableOf<ServiceTable>(bridge).Subscribe(bridge, 1, &key), ulk::ResultOk);

  // The sink runs inside this call, so the reads can be checked as soon as it returns.
  ASSERT_TRUE(kernel.DeliverStructure(kernel.last_receiver(), 7, 1, message.payload()));
  ASSERT_EQ(host.reads.size(), 3u);
  EXPECT_EQ(host.reads[0].result, ulk::ResultOk);
  EXPECT_EQ(host.reads[0].kind, Int32Kind);
  EXPECT_EQ(host.reads[0].number, 41);
  EXPECT_EQ(host.reads[1].result, ulk::ResultOk);
  EXPECT_EQ(host.reads[1].kind, WideStringKind);
  EXPECT_EQ(host.reads[1].text, u"kernel text");
  EXPECT_EQ(host.reads[2].result, ulk::ResultFailed);
  EXPECT_EQ(host.reads[2].kind, EmptyKind);
  // Same order as the list in OnMessage. The two zeros show that the storage does not count
  // references.
  EXPECT_EQ(host.other_slots,
            (std::vector<std::int32_t>{0, 0, ulk::ResultNotFound, ulk::ResultNotImplemented,
                                       ulk::ResultNotImplemented, ulk::ResultNotImplemented}));

  // The bridge's last reference: the checks below on references, blocks and the closed receiver
  // hold only after it.
  EXPECT_EQ(TableOf<ServiceTable>(bridge).object.Release(bridge), 0);
  EXPECT_EQ(module->can_unload_module(), 0);
  EXPECT_EQ(HeldReferences(host), 0);
  EXPECT_EQ(host.live_blocks.load(), 0);
  EXPECT_TRUE(kernel.state(kernel.last_receiver()).closed());
  EXPECT_EQ(sim::TextCounts().live_buffers, 0u);
  // Unloaded while the host and the kernel still exist; the factory pointer must not be used from
  // here on.
  module.reset();
}

}  // namespace
