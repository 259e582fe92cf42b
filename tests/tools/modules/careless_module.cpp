// A module whose bridge connects, subscribes and forwards, but carelessly: it hands every
// message to the sink twice, keeps a reference on the host's allocator and never gives
// back the block it allocated. quiran-sim must catch each of these and exit with 1.
#include "quiran_bridge/exports.h"
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/message_key.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"

#include <set>

#if defined(_WIN32)
#define SAMPLE_EXPORT __declspec(dllexport)
#else
#define SAMPLE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

/// A view that reads nothing.
class EmptyView final : public ulk::IStorage {
 public:
  // The view is a local variable of Callback, so scope ends its life, not a count. AddRef and
  // Release answer a constant 0, and a sink may use the pointer only while OnMessage runs.
  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void**) override {
    return ulk::ResultNotFound;
  }
  ulk::Result ULK_CALL CreateStorage(const ulk::wchar16*, IStorage**) override { return No(); }
  ulk::Result ULK_CALL OpenStorage(const ulk::wchar16*, IStorage**) override { return No(); }
  ulk::Result ULK_CALL DeleteStorage(const ulk::wchar16*) override { return No(); }
  ulk::Result ULK_CALL EnumStorages(const ulk::wchar16*, IObject**) override { return No(); }
  ulk::Result ULK_CALL EnumValues(const ulk::wchar16*, IObject**) override { return No(); }
  ulk::Result ULK_CALL HasValue(const ulk::wchar16*) override { return No(); }
  ulk::Result ULK_CALL GetValueKind(const ulk::wchar16*, std::uint32_t*) override { return No(); }
  ulk::Result ULK_CALL SetValue(const ulk::wchar16*, const ulk::variant_t*) override {
    return No();
  }
  ulk::Result ULK_CALL DeleteValue(const ulk::wchar16*) override { return No(); }
  ulk::Result ULK_CALL Flush() override { return No(); }
  ulk::Result ULK_CALL Revert() override { return No(); }
  // Fails with ResultFailed, where the other storage slots give ResultNotImplemented through No.
  // The variant is not written.
  ulk::Result ULK_CALL GetValue(const ulk::wchar16*, ulk::variant_t*) override {
    return ulk::ResultFailed;
  }
  ulk::Result ULK_CALL Close() override { return No(); }

 private:
  static ulk::Result No() { return ulk::ResultNotImplemented; }
};

// Lifetime follows count_, which starts at 0 until CreateInstance takes the first reference.
// Release at zero uses receiver_, so it relies on Connect having created one.
class CarelessBridge final : public kd::IQuiranService {
 public:
  explicit CarelessBridge(ulk::IServiceLocator* locator) : locator_(locator) {}

  bool Connect() {
    void* allocator = nullptr;
    void* provider = nullptr;
    // The second lookup runs only if the first succeeded; a failure of either ends Connect before
    // any kernel object is touched.
    if (ulk::Failed(locator_->GetService(ulk::IAllocatorInterfaceId, 0, &allocator)) ||
        ulk::Failed(locator_->GetService(kd::IQuiranRootProviderInterfaceId, 0, &provider))) {
      return false;
    }
    // Kept for good: neither the reference nor the block is ever given back.
    static_cast<ulk::IAllocator*>(allocator)->Allocate(16);
    auto* root_provider = static_cast<kd::IQuiranRootProvider*>(provider);
    // The provider is needed only for this call and is released at once. The root pointer stays in
    // root_, because Subscribe passes it to AddMessageHandler later.
    root_provider->GetRoot(&root_);
    root_provider->Release();
    quiran::KernelObject* module = nullptr;
    root_->LoadModule(&module, quiran::ParamsModuleName, quiran::ParamsModuleNameLength,
                      quiran::NarrowTextCodePage);
    root_->CreateChildObject(&receiver_, quiran::ReceiverInterfaceId, 0, 0);
    // Assigning to a typed pointer first lets the compiler check Callback's signature, which the
    // cast to void* below would hide.
    const quiran::ReceiveCallback callback = &Callback;
    // Callback is static and finds its bridge through this property, which it reads without a null
    // check. It is therefore set before creation is finished.
    receiver_->SetPointerProperty(quiran::BridgePointerProperty, this);
    receiver_->SetPointerProperty(quiran::ReceiveCallbackProperty,
                                  reinterpret_cast<void*>(callback));
    receiver_->FinishObjectCreation();
    return true;
  }

  std::int32_t ULK_CALL AddRef() override { return ++count_; }
  // At zero the handlers go first, then the receiver, and the bridge last: the receiver holds a
  // raw pointer to it, and the loop still reads classes_ and receiver_.
  std::int32_t ULK_CALL Release() override {
    if (--count_ != 0) {
      return count_;
    }
    for (const std::uint32_t message_class : classes_) {
      receiver_->RemoveMessageHandler(message_class, receiver_);
    }
    receiver_->CloseObject();
    delete this;
    return 0;
  }
  // Gives this same object for any interface id, with one reference added that the caller must
  // release.
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = this;
    AddRef();
    return ulk::ResultOk;
  }
  // Collects keys across calls and registers one handler per message class. For keys {5,1}, {5,2}
  // and {5,1}, keys_ ends with two pairs and AddMessageHandler runs once, for class 5.
  ulk::Result ULK_CALL Subscribe(std::uint32_t count, const kd::MessageKey* keys) override {
    for (std::uint32_t i = 0; i < count; ++i) {
      keys_.insert({keys[i].message_class, keys[i].message_id});
      if (classes_.insert(keys[i].message_class).second) {
        receiver_->AddMessageHandler(keys[i].message_class, root_);
      }
    }
    return ulk::ResultOk;
  }

 private:
  // Returns 0 on every path, whether the message was delivered or skipped.
  static std::int32_t ULK_CALL Callback(quiran::KernelObject* receiver, std::uint32_t message_class,
                                        std::uint32_t message_id, std::uint32_t, std::uint32_t,
                                        std::uint32_t, void* payload, std::uint32_t size) {
    // Here size serves as a marker, not a length: only a non-null payload tagged as a structure
    // goes further.
    if (size != quiran::StructurePayloadMarker || payload == nullptr) {
      return 0;
    }
    auto* bridge =
        static_cast<CarelessBridge*>(receiver->GetPointerProperty(quiran::BridgePointerProperty));
    // Handlers are per class, so ids nobody asked for can arrive too. With only {5,1} subscribed,
    // a message {5,3} stops here.
    if (bridge->keys_.count({message_class, message_id}) == 0) {
      return 0;
    }
    void* sink = nullptr;
    // The sink is looked up for each message and released after delivery, so the bridge holds no
    // reference between messages. If the lookup fails, the message is dropped.
    if (ulk::Failed(bridge->locator_->GetService(kd::IQuiranMessageSinkInterfaceId,
                                                 kd::MessageSinkServiceId, &sink))) {
      return 0;
    }
    const kd::MessageKey key{message_class, message_id};
    EmptyView view;
    for (int twice = 0; twice < 2; ++twice) {
      static_cast<kd::IQuiranMessageSink*>(sink)->OnMessage(&key, &view);
    }
    static_cast<kd::IQuiranMessageSink*>(sink)->Release();
    return 0;
  }

  // Borrowed: no reference is added, yet Callback uses it for every delivery, so it must outlive
  // the bridge.
  ulk::IServiceLocator* locator_;
  quiran::KernelObject* root_ = nullptr;
  quiran::KernelObject* receiver_ = nullptr;
  std::int32_t count_ = 0;
  std::set<std::pair<std::uint32_t, std::uint32_t>> keys_;
  // Classes that have a handler; Release walks this set to remove each exactly once.
  std::set<std::uint32_t> classes_;
};

class Factory final : public ulk::IObjectFactory {
 public:
  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = this;
    return ulk::ResultOk;
  }
  ulk::Result ULK_CALL CreateInstance(ulk::IServiceLocator* locator, ulk::InterfaceId,
                                      void** out) override {
    auto* bridge = new CarelessBridge(locator);
    if (!bridge->Connect()) {
      *out = nullptr;
      return ulk::ResultFailed;
    }
    // Raises the count from 0 to 1; that reference belongs to the caller.
    bridge->AddRef();
    *out = static_cast<kd::IQuiranService*>(bridge);
    return ulk::ResultOk;
  }
};

// One static instance serves all callers, which is why its AddRef and Release count nothing.
Factory factory;

}  // namespace

extern "C" SAMPLE_EXPORT ulk::Result ULK_CALL ulkGetObjectFactory(void*, ulk::ClassId,
                                                                  ulk::IObjectFactory** out) {
  *out = &factory;
  return ulk::ResultOk;
}

extern "C" SAMPLE_EXPORT ulk::Result ULK_CALL ulkCanUnloadModule() {
  return 0;
}
