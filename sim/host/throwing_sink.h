// A message sink that throws from every OnMessage, as a host's sink with a fault does:
// the module must stop the exception at its kernel callback, on every target where the
// exception can reach it.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/message_key.h"
#include "quiran_bridge/storage.h"
#include "sim/host/counted_host_object.h"

#include <atomic>
#include <stdexcept>

namespace sim {

/// Whether an exception thrown in this program reaches the module's catch at all. The
/// 32-bit DLL carries its own C++ run time, which unwinds by frame tables of its own: an
/// exception thrown by the host's run time finds no handler in the DLL's frames and ends
/// the process. Linux shares one unwinder, and 64-bit Windows unwinds through the
/// system's tables, which span every module.
#if defined(_WIN32) && !defined(_WIN64)
inline constexpr bool HostExceptionsReachTheModule = false;
#else
inline constexpr bool HostExceptionsReachTheModule = true;
#endif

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
