#include "bridge/quiran_plugin.h"

#include "bridge/kernel_message_callback.h"
#include "bridge/kernel_root.h"
#include "bridge/quiran_param.h"
#include "platform/stop_process.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/result_codes.h"

namespace kd {

CQuiranPlugin::CQuiranPlugin(ulk::IServiceLocator* locator)
    : ObjectRootEx(locator), sink_(MessageSinkServiceId, IQuiranMessageSinkInterfaceId, locator) {}

CQuiranPlugin::~CQuiranPlugin() = default;

ulk::Result CQuiranPlugin::Init() {
  const UnsharedSubscriberScope subscriber(subscriber_);
  void* raw = nullptr;
  const ulk::Result found =
      locator()->GetService(IQuiranRootProviderInterfaceId, ulk::DefaultServiceId, &raw);
  const ulk::RefPtr<IQuiranRootProvider> provider =
      ulk::RefPtr<IQuiranRootProvider>::Adopt(static_cast<IQuiranRootProvider*>(raw));
  if (ulk::Failed(found) || !provider) {
    return ulk::ResultFailed;
  }
  if (ulk::Failed(provider->GetRoot(&root_)) || root_ == nullptr) {
    return ulk::ResultFailed;
  }
  // Before anything else is tried, so that a later failure leaves it set.
  kernel_root.store(root_, std::memory_order_relaxed);

  quiran::KernelObject* module = nullptr;
  if (ulk::Failed(root_->LoadModule(&module, quiran::ParamsModuleName,
                                    quiran::ParamsModuleNameLength, quiran::NarrowTextCodePage))) {
    return ulk::ResultFailed;
  }
  // Kept only when the kernel reports success: Deinit closes whatever receiver_ holds.
  quiran::KernelObject* receiver = nullptr;
  if (ulk::Failed(root_->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0)) ||
      receiver == nullptr) {
    return ulk::ResultFailed;
  }
  receiver_ = receiver;
  if (ulk::Failed(
          receiver_->SetPointerProperty(quiran::BridgePointerProperty, static_cast<void*>(this)))) {
    return ulk::ResultFailed;
  }
  const quiran::ReceiveCallback callback = &KernelMessageCallback;
  if (ulk::Failed(receiver_->SetPointerProperty(quiran::ReceiveCallbackProperty,
                                                reinterpret_cast<void*>(callback)))) {
    return ulk::ResultFailed;
  }
  receiver_->FinishObjectCreation();  // whatever it reports, the receiver is usable
  return ulk::ResultOk;
}

ulk::Result ULK_CALL CQuiranPlugin::Subscribe(std::uint32_t count, const MessageKey* keys) {
  if (count != 0 && keys == nullptr) {
    return ulk::ResultFailed;
  }
  if (!subscriber_.TryTake()) {
    return ulk::ResultFailed;  // another Subscribe of this bridge has not returned
  }
  ulk::Result result = RecordKeys(count, keys);
  if (ulk::Succeeded(result)) {
    result = RegisterPendingClasses();
  }
  subscriber_.Give();
  return result;
}

ulk::Result CQuiranPlugin::RecordKeys(std::uint32_t count, const MessageKey* keys) {
  ulk::platform::CriticalSectionGuard guard(lock_);
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      const MessageKey& key = keys[i];
      if (subscription_index_.Contains(key)) {
        continue;  // and so is its class
      }
      // Room first, so that once the class is recorded the key's insertion cannot fail.
      subscription_index_.Reserve(subscription_index_.size() + 1);
      subscribed_classes_.try_emplace(key.message_class, false);
      subscription_index_.Insert(key);
    }
  } catch (...) {
    // Out of memory: the keys inserted so far stay.
    return ulk::ResultFailed;
  }
  return ulk::ResultOk;
}

ulk::Result CQuiranPlugin::RegisterPendingClasses() {
  for (auto& [message_class, registered] : subscribed_classes_) {
    if (registered) {
      continue;
    }
    if (ulk::Failed(receiver_->AddMessageHandler(message_class, root_))) {
      return ulk::ResultFailed;
    }
    registered = true;
  }
  return ulk::ResultOk;
}

void CQuiranPlugin::Deinit() {
  // Only a sink that releases the bridge inside OnMessage gets here with the lock held:
  // ForwardMessage would go on inside the freed bridge.
  if (lock_.HeldByCurrentThread()) {
    ulk::platform::StopProcess(
        "the last reference to a bridge was released inside its own OnMessage; release "
        "bridges from a host thread");
  }
  const UnsharedSubscriberScope subscriber(subscriber_);
  if (receiver_ != nullptr) {
    for (const auto& [message_class, registered] : subscribed_classes_) {
      if (registered) {
        receiver_->RemoveMessageHandler(message_class, receiver_);
      }
    }
    receiver_->CloseObject();
  }
  receiver_ = nullptr;
}

void CQuiranPlugin::ForwardMessage(std::uint32_t message_class, std::uint32_t message_id,
                                   void* structure) {
  CQuiranParam view(root_, structure);
  const MessageKey key{message_class, message_id};
  ulk::platform::CriticalSectionGuard guard(lock_);
  if (!subscription_index_.Contains(key)) {
    return;
  }
  if (!sink_available_) {
    sink_available_ = sink_.IsAvailable();
    if (!sink_available_) {
      return;
    }
  }
  const ulk::RefPtr<IQuiranMessageSink> sink = sink_.Get<IQuiranMessageSink>();
  if (sink) {
    sink->OnMessage(&key, &view);
  }
}

}  // namespace kd
