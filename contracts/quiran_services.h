// The Quiran-specific host services and the bridge's own interface.
#pragma once

#include "contracts/host_services.h"
#include "contracts/message_key.h"
#include "contracts/storage.h"

namespace quiran {
struct KernelObject;
}

namespace kd {

class IQuiranRootProvider : public ulk::IObject {
 public:
  /// Stores the kernel's root object, which the caller does not count.
  virtual ulk::Result ULK_CALL GetRoot(quiran::KernelObject** out) = 0;

 protected:
  ~IQuiranRootProvider() = default;
};

class IQuiranMessageSink : public ulk::IObject {
 public:
  /// `key` and `storage` are valid only during the call. The result is ignored.
  virtual ulk::Result ULK_CALL OnMessage(const MessageKey* key, ulk::IStorage* storage) = 0;

 protected:
  ~IQuiranMessageSink() = default;
};

/// The bridge's interface to the host.
class IQuiranService : public ulk::IObject {
 public:
  virtual ulk::Result ULK_CALL Subscribe(std::uint32_t count, const MessageKey* keys) = 0;

 protected:
  ~IQuiranService() = default;
};

}  // namespace kd
