// A message sink that throws from every OnMessage, as a host's sink with a fault does:
// the module must stop the exception at its kernel callback.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/message_key.h"
#include "quiran_bridge/storage.h"
#include "sim/host/counted_host_object.h"

#include <atomic>
#include <stdexcept>

namespace sim {

class ThrowingSink final : public CountedHostObject<kd::IQuiranMessageSink> {
 public:
  ThrowingSink() : CountedHostObject(kd::IQuiranMessageSinkInterfaceId) {}
  ulk::Result ULK_CALL OnMessage(const kd::MessageKey*, ulk::IStorage*) override {
    ++calls;
    throw std::runtime_error("the sink failed");
  }
  std::atomic<int> calls{0};
};

}  // namespace sim
