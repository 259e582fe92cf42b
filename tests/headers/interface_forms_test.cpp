// Each interface's C form against its C++ class: every slot of the C table, called on an
// object of the C++ class, reaches the method of the same name with its arguments in
// order (on 32-bit Windows this also checks that both pop the same arguments).
#include "quiran_bridge/quiran_bridge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The method that ran last and its arguments, as words.
struct Call {
  // -1 belongs to no method, so a call that reached nothing cannot be mistaken for slot 0, AddRef.
  int slot = -1;
  // Holds the declared arguments only; the object pointer that the C form passes first is not
  // recorded.
  std::vector<std::uintptr_t> args;
};
// The one record shared by all the classes below. Their methods overwrite it and ExpectSlot clears
// and reads it, so calls must be made one at a time. Its address also serves as a recognizable
// pointer result.
Call last_call;

// Records the call and derives the result from the slot, so the caller can check the way back too:
// slot 14 must return 114.
template <class... Args>
std::int32_t Ran(int slot, Args... args) {
  last_call.slot = slot;
  // The braces keep the arguments in order, and none at all leaves the list empty. This cast takes
  // pointers and std::uintptr_t itself but does not widen a narrower integer, so 32-bit arguments
  // go through Word first.
  last_call.args = {reinterpret_cast<std::uintptr_t>(args)...};
  return 100 + slot;
}
// For methods that return a pointer, where 100 + slot has no place. The caller compares the result
// with &last_call and must not free it.
template <class... Args>
void* RanPointer(int slot, Args... args) {
  Ran(slot, args...);
  return &last_call;
}

// A word that stands for an argument of any type: a distinct value per position.
template <class T>
T Arg(std::uintptr_t value) {
  // The result points at nothing. It can be passed and recorded, but no method here may
  // dereference it.
  return reinterpret_cast<T>(value);
}
// Widens by value, so 7 is recorded as 7 at either pointer width.
std::uintptr_t Word(std::uint32_t value) {
  return value;
}

// Slots 0 to 2, overridden anew in each class. Nothing is counted or deleted, so the objects can
// live on the stack and Release leaves them usable.
#define OBJECT_METHODS                                                             \
  std::int32_t ULK_CALL AddRef() override {                                        \
    return Ran(0);                                                                 \
  }                                                                                \
  std::int32_t ULK_CALL Release() override {                                       \
    return Ran(1);                                                                 \
  }                                                                                \
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId iid, void** out) override { \
    return Ran(2, Word(iid), out);                                                 \
  }

// Its own method starts at slot 3, right after the three common ones, as in each class below that
// adds methods. The two 32-bit identifiers are adjacent, so a swap shows only in the recorded
// values.
class Locator final : public ulk::IServiceLocator {
 public:
  OBJECT_METHODS
  ulk::Result ULK_CALL GetService(ulk::InterfaceId iid, ulk::ServiceId id, void** out) override {
    return Ran(3, Word(iid), Word(id), out);
  }
};

class Allocator final : public ulk::IAllocator {
 public:
  OBJECT_METHODS
  void* ULK_CALL Allocate(std::uint32_t size) override { return RanPointer(3, Word(size)); }
  void* ULK_CALL Reallocate(void* block, std::uint32_t size) override {
    return RanPointer(4, block, Word(size));
  }
  // There is no result to return, so the record is the only evidence that this slot ran.
  void ULK_CALL Free(void* block) override { Ran(5, block); }
};

// Adds no method, so only the common slots can be tested through it.
class Tracer final : public ulk::ITracer {
 public:
  OBJECT_METHODS
};

class RootProvider final : public kd::IQuiranRootProvider {
 public:
  OBJECT_METHODS
  ulk::Result ULK_CALL GetRoot(quiran::KernelObject** out) override { return Ran(3, out); }
};

class Sink final : public kd::IQuiranMessageSink {
 public:
  OBJECT_METHODS
  ulk::Result ULK_CALL OnMessage(const kd::MessageKey* key, ulk::IStorage* storage) override {
    return Ran(3, key, storage);
  }
};

class Factory final : public ulk::IObjectFactory {
 public:
  OBJECT_METHODS
  ulk::Result ULK_CALL CreateInstance(ulk::IServiceLocator* locator, ulk::InterfaceId iid,
                                      void** out) override {
    return Ran(3, locator, Word(iid), out);
  }
};

class Service final : public kd::IQuiranService {
 public:
  OBJECT_METHODS
  ulk::Result ULK_CALL Subscribe(std::uint32_t count, const kd::MessageKey* keys) override {
    return Ran(3, Word(count), keys);
  }
};

// The numbers passed to Ran state the order expected of the C table, 3 to 15. Several neighbours
// share a signature, such as OpenStorage, EnumStorages and EnumValues. Calling the wrong one of
// these would still work, and only the slot number gives it away.
class Storage final : public ulk::IStorage {
 public:
  OBJECT_METHODS
  using Path = const ulk::wchar16*;
  ulk::Result ULK_CALL CreateStorage(Path path, IStorage** out) override {
    return Ran(3, path, out);
  }
  ulk::Result ULK_CALL OpenStorage(Path path, IStorage** out) override { return Ran(4, path, out); }
  ulk::Result ULK_CALL DeleteStorage(Path path) override { return Ran(5, path); }
  ulk::Result ULK_CALL EnumStorages(Path path, IObject** out) override { return Ran(6, path, out); }
  ulk::Result ULK_CALL EnumValues(Path path, IObject** out) override { return Ran(7, path, out); }
  ulk::Result ULK_CALL HasValue(Path path) override { return Ran(8, path); }
  ulk::Result ULK_CALL GetValueKind(Path path, std::uint32_t* kind) override {
    return Ran(9, path, kind);
  }
  ulk::Result ULK_CALL SetValue(Path path, const ulk::variant_t* value) override {
    return Ran(10, path, value);
  }
  ulk::Result ULK_CALL DeleteValue(Path path) override { return Ran(11, path); }
  ulk::Result ULK_CALL Flush() override { return Ran(12); }
  ulk::Result ULK_CALL Revert() override { return Ran(13); }
  // GetValue is slot 14, well apart from GetValueKind at 9 and SetValue at 10.
  ulk::Result ULK_CALL GetValue(Path path, ulk::variant_t* out) override {
    return Ran(14, path, out);
  }
  ulk::Result ULK_CALL Close() override { return Ran(15); }
};

// Calls `call` and expects slot `slot` to have run with `args`.
template <class Call>
void ExpectSlot(int slot, std::vector<std::uintptr_t> args, Call call) {
  // Cleared first, so a call that reaches no method fails and does not pass on the record of the
  // one before.
  last_call = {};
  // The callable checks the returned value itself; this function checks only what was recorded.
  call();
  EXPECT_EQ(last_call.slot, slot);
  // The slot is added to the message because every failure here has the same source line.
  EXPECT_EQ(last_call.args, args) << "slot " << slot;
}

// The three IObject slots through the C form `object`.
template <class CForm>
void ExpectObjectSlots(CForm* object) {
  ExpectSlot(0, {}, [&] { EXPECT_EQ(object->lpVtbl->AddRef(object), 100); });
  ExpectSlot(1, {}, [&] { EXPECT_EQ(object->lpVtbl->Release(object), 101); });
  // A small number and a differing fake address, so swapped arguments would change the record.
  ExpectSlot(2, {7, 0x20},
             [&] { EXPECT_EQ(object->lpVtbl->QueryInterface(object, 7, Arg<void**>(0x20)), 102); });
}

template <class CForm, class Cxx>
CForm* CFormOf(Cxx& object) {
  // The static_cast comes first so that any pointer adjustment to the IObject base is made by the
  // compiler. The reinterpret_cast then relies on the object's virtual table pointer lying where
  // the C struct has lpVtbl.
  return reinterpret_cast<CForm*>(static_cast<ulk::IObject*>(&object));
}

TEST(InterfaceForms, ObjectSlotsOfEveryInterface) {
  Locator locator;
  Allocator allocator;
  Tracer tracer;
  RootProvider root_provider;
  Sink sink;
  Factory factory;
  Service service;
  Storage storage;
  ExpectObjectSlots(CFormOf<ulk_IServiceLocator>(locator));
  ExpectObjectSlots(CFormOf<ulk_IAllocator>(allocator));
  ExpectObjectSlots(CFormOf<ulk_ITracer>(tracer));
  ExpectObjectSlots(CFormOf<kd_IQuiranRootProvider>(root_provider));
  ExpectObjectSlots(CFormOf<kd_IQuiranMessageSink>(sink));
  ExpectObjectSlots(CFormOf<ulk_IObjectFactory>(factory));
  ExpectObjectSlots(CFormOf<kd_IQuiranService>(service));
  ExpectObjectSlots(CFormOf<ulk_IStorage>(storage));
  // The same storage object once more, now through the base interface's own C table.
  ExpectObjectSlots(CFormOf<ulk_IObject>(storage));
}

// Covers the slots that these interfaces add to the common three. ITracer is absent because it
// adds none.
TEST(InterfaceForms, HostServiceSlots) {
  Locator locator_object;
  Allocator allocator_object;
  RootProvider root_object;
  Sink sink_object;
  auto* locator = CFormOf<ulk_IServiceLocator>(locator_object);
  auto* allocator = CFormOf<ulk_IAllocator>(allocator_object);
  auto* root = CFormOf<kd_IQuiranRootProvider>(root_object);
  auto* sink = CFormOf<kd_IQuiranMessageSink>(sink_object);
  // Three different values in three positions: the record must read 11, 22, 0x30 and the result
  // must be 103.
  ExpectSlot(3, {11, 22, 0x30}, [&] {
    EXPECT_EQ(locator->lpVtbl->GetService(locator, 11, 22, Arg<void**>(0x30)), 103);
  });
  // Here the returned pointer is checked, which shows that a pointer result also survives the C
  // call at full width.
  ExpectSlot(3, {64}, [&] { EXPECT_EQ(allocator->lpVtbl->Allocate(allocator, 64), &last_call); });
  ExpectSlot(4, {0x40, 65}, [&] {
    EXPECT_EQ(allocator->lpVtbl->Reallocate(allocator, Arg<void*>(0x40), 65), &last_call);
  });
  ExpectSlot(5, {0x50}, [&] { allocator->lpVtbl->Free(allocator, Arg<void*>(0x50)); });
  ExpectSlot(3, {0x60}, [&] {
    EXPECT_EQ(root->lpVtbl->GetRoot(root, Arg<quiran_KernelObject**>(0x60)), 103);
  });
  ExpectSlot(3, {0x70, 0x80}, [&] {
    EXPECT_EQ(
        sink->lpVtbl->OnMessage(sink, Arg<const kd_MessageKey*>(0x70), Arg<ulk_IStorage*>(0x80)),
        103);
  });
}

TEST(InterfaceForms, ModuleInterfaceSlots) {
  Factory factory_object;
  Service service_object;
  auto* factory = CFormOf<ulk_IObjectFactory>(factory_object);
  auto* service = CFormOf<kd_IQuiranService>(service_object);
  // The 32-bit identifier stands between two pointers, so the record shows whether each argument
  // kept its place and width.
  ExpectSlot(3, {0x90, 33, 0xA0}, [&] {
    EXPECT_EQ(factory->lpVtbl->CreateInstance(factory, Arg<ulk_IServiceLocator*>(0x90), 33,
                                              Arg<void**>(0xA0)),
              103);
  });
  // The count of 2 is only a value to recognize; no keys are read from the fake address.
  ExpectSlot(3, {2, 0xB0}, [&] {
    EXPECT_EQ(service->lpVtbl->Subscribe(service, 2, Arg<const kd_MessageKey*>(0xB0)), 103);
  });
}

TEST(InterfaceForms, StorageSlots) {
  Storage storage_object;
  auto* storage = CFormOf<ulk_IStorage>(storage_object);
  // A made-up address used as the path in every call below. The methods record it without reading
  // any text.
  const auto* path = Arg<const ulk_wchar16*>(0xC0);
  // Calling through the table alone does not bind the object, so each call must still pass
  // `storage` first.
  const ulk_IStorageVtbl* table = storage->lpVtbl;
  ExpectSlot(3, {0xC0, 0xD0}, [&] {
    EXPECT_EQ(table->CreateStorage(storage, path, Arg<ulk_IStorage**>(0xD0)), 103);
  });
  ExpectSlot(4, {0xC0, 0xD0},
             [&] { EXPECT_EQ(table->OpenStorage(storage, path, Arg<ulk_IStorage**>(0xD0)), 104); });
  ExpectSlot(5, {0xC0}, [&] { EXPECT_EQ(table->DeleteStorage(storage, path), 105); });
  ExpectSlot(6, {0xC0, 0xD0},
             [&] { EXPECT_EQ(table->EnumStorages(storage, path, Arg<ulk_IObject**>(0xD0)), 106); });
  ExpectSlot(7, {0xC0, 0xD0},
             [&] { EXPECT_EQ(table->EnumValues(storage, path, Arg<ulk_IObject**>(0xD0)), 107); });
  ExpectSlot(8, {0xC0}, [&] { EXPECT_EQ(table->HasValue(storage, path), 108); });
  ExpectSlot(9, {0xC0, 0xD0}, [&] {
    EXPECT_EQ(table->GetValueKind(storage, path, Arg<std::uint32_t*>(0xD0)), 109);
  });
  ExpectSlot(10, {0xC0, 0xD0}, [&] {
    EXPECT_EQ(table->SetValue(storage, path, Arg<const ulk_variant_t*>(0xD0)), 110);
  });
  ExpectSlot(11, {0xC0}, [&] { EXPECT_EQ(table->DeleteValue(storage, path), 111); });
  // Flush, Revert and Close take no arguments, so the slot number and the result are all that tell
  // them apart.
  ExpectSlot(12, {}, [&] { EXPECT_EQ(table->Flush(storage), 112); });
  ExpectSlot(13, {}, [&] { EXPECT_EQ(table->Revert(storage), 113); });
  ExpectSlot(14, {0xC0, 0xD0},
             [&] { EXPECT_EQ(table->GetValue(storage, path, Arg<ulk_variant_t*>(0xD0)), 114); });
  ExpectSlot(15, {}, [&] { EXPECT_EQ(table->Close(storage), 115); });
}

}  // namespace
