// Checks of what the bridge does when the host's sink fails it: the failure ends at the
// kernel callback, the bridge's lock is free again and no reference to the sink is left.
#include "tools/quiran_sim/validate_checks_sink.h"
#include "tools/quiran_sim/validate_session.h"

#include "sim/host/throwing_sink.h"
#include "sim/kernel/structure_builder.h"

#include <cstdio>

namespace quiran_sim {

void SinkExceptionContained(const std::string& path) {
  if (!sim::HostExceptionsReachTheModule) {
    // The 32-bit DLL's own C++ run time cannot catch an exception thrown here: it ends the
    // process whatever the module does. Said on standard error, so that standard output is
    // the same on every platform.
    std::fprintf(stderr,
                 "quiran-sim: sink-exception-contained: not checked on 32-bit Windows, where "
                 "an exception from the host cannot cross into the DLL\n");
    Session session(path);
    kd::IQuiranService* bridge = session.Create();
    RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
    bridge->Release();
    session.RequireAllReturned("the last Release");
    return;
  }
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  sim::ThrowingSink sink;
  session.host.locator.Register(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId, &sink);
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  for (int i = 1; i <= 2; ++i) {
    const std::string name = "message " + std::to_string(i) + " to a sink that throws";
    NoteCallbackResultAfterContainment(DeliverToKernel(session, 7, 1, message.payload()), name);
    Require(sink.calls.load() == i, "the sink was called " + std::to_string(sink.calls.load()) +
                                        " times for " + std::to_string(i) + " messages");
    Require(sink.references() == 0, "after " + name + " the bridge still holds the sink");
    RequireBridgeLockFree(bridge, name);
  }
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

void SinkGoneAfterFound(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()),
                              "the first message");
  Require(session.host.sink.message_count() == 1, "the first message did not reach the sink");
  // Gone; the failing lookup still leaves a reference that must be given back.
  session.host.locator.FailService(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId,
                                   ulk::ResultFailed, true);
  const std::string name = "a message after the sink has gone";
  NoteCallbackResultAfterContainment(DeliverToKernel(session, 7, 1, message.payload()), name);
  Require(session.host.sink.message_count() == 1, "the sink was called after it had gone");
  Require(session.host.sink.references() == 0,
          "after " + name + " the module still holds the sink");
  RequireBridgeLockFree(bridge, name);
  session.host.locator.StopFailingService(kd::IQuiranMessageSinkInterfaceId,
                                          kd::MessageSinkServiceId);
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()),
                              "a message after the sink came back");
  Require(session.host.sink.message_count() == 2, "the sink that came back got no message");
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

}  // namespace quiran_sim
