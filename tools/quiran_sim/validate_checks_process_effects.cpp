// Checks of what the module leaves in its process besides its objects: the count of the
// process's threads is the same after every call of the module, and inside OnMessage, as
// before it; and calls that succeed and fail, on every path that could report something,
// write nothing to standard output, standard error or (Windows) the debugger.
#include "tools/quiran_sim/validate_checks_process_effects.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/host/service_locator.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "tools/quiran_sim/captured_output.h"
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/thread_count.h"

#include <string>

namespace quiran_sim {

namespace {

/// The process's threads now, against the count before the module was loaded.
class ThreadWatch {
 public:
  ThreadWatch() : before_(ThreadsOfThisProcess()) {
    Require(before_ != 0, "the system does not list this process's threads");
  }
  /// Empty when the count is as before, else what `after` left.
  std::string Changed(const std::string& after) const {
    const std::size_t now = ThreadsOfThisProcess();
    if (now == before_) {
      return "";
    }
    return "after " + after + " the process has " + std::to_string(now) + " threads, not " +
           std::to_string(before_);
  }
  void RequireSame(const std::string& after) const {
    const std::string changed = Changed(after);
    Require(changed.empty(), changed);
  }

 private:
  const std::size_t before_;
};

/// As the kernel calls the callback, whatever the handlers; an exception that leaves it is
/// another check's matter.
void Deliver(Session& session, quiran::KernelObject* receiver, std::uint32_t message_class,
             std::uint32_t message_id, const sim::StructureBuilder& message) {
  try {
    session.kernel.DeliverUnchecked(receiver, message_class, message_id, message.payload(),
                                    quiran::StructurePayloadMarker);
  } catch (...) {
  }
}

}  // namespace

void NoThreadsStarted(const std::string& path) {
  const ThreadWatch threads;
  {
    Session session(path);
    threads.RequireSame("loading the module");
    session.kernel.RegisterStructure(100, {{"v", 4, 8}});
    sim::StructureBuilder message(100, 16);
    static_cast<void>(session.module->can_unload_module());
    threads.RequireSame("ulkCanUnloadModule");
    session.Factory();
    threads.RequireSame("ulkGetObjectFactory");
    kd::IQuiranService* bridge = session.Create();
    threads.RequireSame("CreateInstance");
    bridge->AddRef();
    bridge->Release();
    threads.RequireSame("AddRef and Release");
    RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe (7,1)");
    threads.RequireSame("Subscribe");
    std::string inside;
    session.host.sink.SetReadPaths({u"v", u"missing"});
    session.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) {
      inside = threads.Changed("the reads inside OnMessage");
    });
    RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()), "message (7,1)");
    Require(session.host.sink.message_count() == 1, "message (7,1) did not reach the sink");
    Require(inside.empty(), inside);
    threads.RequireSame("the kernel callback");
    bridge->Release();
    threads.RequireSame("the last Release");
    session.kernel.failures().Counted(sim::Operation::CreateChildObject).Arm(1);
    void* out = nullptr;
    Require(ulk::Failed(session.Factory()->CreateInstance(session.host.services(),
                                                          kd::IQuiranServiceInterfaceId, &out)),
            "CreateInstance succeeded although CreateChildObject failed");
    threads.RequireSame("a failed CreateInstance");
    session.RequireAllReturned("the last Release");
  }
  threads.RequireSame("unloading the module");
}

void NothingLogged(const std::string& path) {
  // Before the module is loaded, so that a C run time of its own starts with the capture.
  // Results are not judged here: other checks do, and a fault of theirs is no log line.
  CapturedOutput captured;
  Require(captured.active(), "no temporary file to catch standard output and error in");
  {
    Session session(path);
    session.kernel.RegisterStructure(100, {{"v", 4, 8}});
    sim::StructureBuilder message(100, 16);
    ulk::IObjectFactory* factory = nullptr;
    static_cast<void>(session.module->get_object_factory(nullptr, kd::BridgeClassId + 1, &factory));
    factory = nullptr;
    static_cast<void>(session.module->get_object_factory(nullptr, kd::BridgeClassId, &factory));
    void* out = nullptr;
    if (factory != nullptr) {
      session.kernel.failures().Counted(sim::Operation::LoadModule).Arm(1);
      static_cast<void>(
          factory->CreateInstance(session.host.services(), kd::IQuiranServiceInterfaceId, &out));
      out = nullptr;
      static_cast<void>(factory->CreateInstance(session.host.services(), 0x12345u, &out));
      out = nullptr;
      static_cast<void>(
          factory->CreateInstance(session.host.services(), kd::IQuiranServiceInterfaceId, &out));
    }
    if (auto* bridge = static_cast<kd::IQuiranService*>(out)) {
      quiran::KernelObject* receiver = session.kernel.last_receiver();
      session.kernel.failures().FailForClass(sim::Operation::AddMessageHandler, 8);
      static_cast<void>(Subscribe(bridge, {{7, 1}, {8, 1}}));
      session.kernel.failures().StopFailing(sim::Operation::AddMessageHandler);
      session.host.sink.SetReadPaths({u"v", u"missing", u"v.x", u"", u"v."});
      Deliver(session, receiver, 7, 1, message);
      Deliver(session, receiver, 7, 2, message);
      // The sink gone after it was found: the module drops the message.
      session.host.locator.Unregister(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
      Deliver(session, receiver, 7, 1, message);
      bridge->Release();
    }
  }
  const CapturedText text = captured.Finish();
  Require(text.written.empty(), "the module wrote " + std::to_string(text.written.size()) +
                                    " bytes to standard output or standard error: " +
                                    Quoted(text.written.substr(0, 120)));
  Require(text.debugger_strings == 0, "the module sent " + std::to_string(text.debugger_strings) +
                                          (text.debugger_strings == 1 ? " string" : " strings") +
                                          " to the debugger");
}

}  // namespace quiran_sim
