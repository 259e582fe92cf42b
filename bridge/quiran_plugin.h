// The bridge: the module's one component class. It owns the module's connection to the
// kernel (root, one message receiver that carries KernelMessageCallback) and the keys
// that the host has subscribed to, and forwards subscribed messages to the host's sink.
#pragma once

#include "bridge/service_handle.h"
#include "bridge/subscription_index.h"
#include "contracts/kernel_object.h"
#include "contracts/kernel_structures.h"
#include "contracts/quiran_services.h"
#include "platform/critical_section.h"
#include "platform/thread_annotations.h"
#include "ulk/rtl/objbase/object_root.h"

#include <cstdint>
#include <set>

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
  ulk::Result Init();

  /// Records the keys and registers a kernel handler for each class not registered yet.
  /// Calls on one bridge must not overlap. 0, or ResultFailed at the first refusal.
  ulk::Result ULK_CALL Subscribe(std::uint32_t count, const MessageKey* keys)
      ULK_EXCLUDES(lock_) override;

  /// Removes the handlers and closes the receiver. Runs once no host reference is left;
  /// stops the process when that last reference went inside this bridge's OnMessage.
  void Deinit();

  /// Hands a subscribed message to the host's sink, under `lock_`. Exceptions raised
  /// by the sink's lookup or its OnMessage pass to the caller, with the lock left.
  void ForwardMessage(std::uint32_t message_class, std::uint32_t message_id,
                      quiran::StructureObject* structure) ULK_EXCLUDES(lock_);

 private:
  ulk::Result RegisterPendingClasses() ULK_EXCLUDES(lock_);

  // The one read of `subscriptions_` without the lock, for RegisterPendingClasses: the
  // host thread that subscribes is the set's only writer, so its own reads need none.
  const std::set<MessageKey>& SubscriptionsReadBySubscriber() const ULK_NO_THREAD_SAFETY_ANALYSIS {
    return subscriptions_;
  }

  quiran::KernelObject* root_ = nullptr;
  bool sink_available_ ULK_GUARDED_BY(lock_) = false;
  ServiceHandle sink_;
  // Inserted into under the lock only; read without it by the one host thread that
  // subscribes, which is also the only writer.
  std::set<MessageKey> subscriptions_ ULK_GUARDED_BY(lock_);
  // The same keys, for the lookup on every message.
  SubscriptionIndex subscription_index_ ULK_GUARDED_BY(lock_);
  ulk::platform::CriticalSection lock_;
  quiran::KernelObject* receiver_ = nullptr;
  // Classes with a kernel handler on `receiver_`: the kernel refuses a second one.
  // Touched only by Subscribe and Deinit.
  std::set<std::uint32_t> registered_classes_;
};

}  // namespace kd
