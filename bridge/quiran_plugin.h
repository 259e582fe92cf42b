// The bridge: the module's one component class. It owns the module's connection to the
// kernel (root, one message receiver that carries KernelMessageCallback) and the keys
// that the host has subscribed to, and forwards subscribed messages to the host's sink.
#pragma once

#include "bridge/service_handle.h"
#include "bridge/subscriber_role.h"
#include "bridge/subscription_index.h"
#include "platform/critical_section.h"
#include "platform/thread_annotations.h"
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/storage.h"
#include "ulk/rtl/objbase/object_root.h"

#include <cstdint>
#include <map>

namespace kd {

class CQuiranPlugin : public IQuiranService, public ulk::ObjectRootEx<ulk::StoreServiceStrategy> {
 public:
  using PrimaryInterface = IQuiranService;
  static constexpr ulk::InterfaceId PrimaryInterfaceId = IQuiranServiceInterfaceId;

  /// Throws when the locator gives no allocator or tracer, or memory runs out.
  explicit CQuiranPlugin(ulk::IServiceLocator* locator);
  ~CQuiranPlugin();
  CQuiranPlugin(const CQuiranPlugin&) = delete;
  CQuiranPlugin& operator=(const CQuiranPlugin&) = delete;

  /// Connects to the kernel: root, the module "params.qmx", a receiver carrying the
  /// callback. 0 or ResultFailed; a failure undoes nothing (destruction does).
  ulk::Result Init() ULK_EXCLUDES(subscriber_);

  /// Records the keys and registers a kernel handler for each class not registered yet.
  /// 0, or ResultFailed at the first refusal. A call that starts while another on this
  /// bridge has not returned is refused with ResultFailed and changes nothing.
  ulk::Result ULK_CALL Subscribe(std::uint32_t count, const MessageKey* keys)
      ULK_EXCLUDES(lock_, subscriber_) override;

  /// Removes the handlers and closes the receiver. Runs once no host reference is left;
  /// stops the process when that last reference went inside this bridge's OnMessage.
  void Deinit() ULK_EXCLUDES(subscriber_);

  /// Hands a subscribed message to the host's sink, under `lock_`. Exceptions raised
  /// by the sink's lookup or its OnMessage pass to the caller, with the lock left.
  /// `structure` is the message's structure object, kept as the kernel's address.
  void ForwardMessage(std::uint32_t message_class, std::uint32_t message_id, void* structure)
      ULK_EXCLUDES(lock_);

 private:
  ulk::Result RecordKeys(std::uint32_t count, const MessageKey* keys) ULK_REQUIRES(subscriber_)
      ULK_EXCLUDES(lock_);
  ulk::Result RegisterPendingClasses() ULK_REQUIRES(subscriber_) ULK_EXCLUDES(lock_);

  // Written by Init alone, before any other thread can reach the bridge.
  quiran::KernelObject* root_ = nullptr;
  bool sink_available_ ULK_GUARDED_BY(lock_) = false;
  ServiceHandle sink_;
  // Two structures, one for each reader: the kernel's threads look every message's key
  // up in the hash under `lock_`; the subscribing thread alone walks the classes in
  // ascending order and calls the kernel for them with `lock_` left, so it needs a
  // structure that no other thread touches.
  SubscriptionIndex subscription_index_ ULK_GUARDED_BY(lock_);
  ulk::platform::CriticalSection lock_;
  SubscriberRole subscriber_;
  quiran::KernelObject* receiver_ ULK_GUARDED_BY(subscriber_) = nullptr;
  // The class of every subscribed key, ascending, and whether its handler is on
  // `receiver_`: the kernel refuses a second one.
  std::map<std::uint32_t, bool> subscribed_classes_ ULK_GUARDED_BY(subscriber_);
};

}  // namespace kd
