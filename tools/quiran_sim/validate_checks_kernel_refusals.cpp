// Checks of kernel refusals that a bridge lives through: a FinishObjectCreation that
// reports failure, and an AddMessageHandler refused at each place of a Subscribe and then
// granted to the next one.
#include "tools/quiran_sim/validate_checks_kernel_refusals.h"
#include "tools/quiran_sim/validate_session.h"

#include "sim/kernel/structure_builder.h"

#include <string>
#include <vector>

namespace quiran_sim {

void FinishResultIgnored(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  session.kernel.failures().FailAlways(sim::Operation::FinishObjectCreation);
  void* out = nullptr;
  RequireResult(session.Factory()->CreateInstance(session.host.services(),
                                                  kd::IQuiranServiceInterfaceId, &out),
                ulk::ResultOk, "CreateInstance with FinishObjectCreation reporting failure");
  Require(out != nullptr, "CreateInstance gave no bridge");
  Require(session.kernel.Count(sim::Operation::FinishObjectCreation) == 1,
          "FinishObjectCreation was called " +
              std::to_string(session.kernel.Count(sim::Operation::FinishObjectCreation)) +
              " times, not once");
  auto* bridge = static_cast<kd::IQuiranService*>(out);
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()), "message (7,1)");
  Require(session.host.sink.message_count() == 1, "the message did not reach the sink");
  session.kernel.failures().StopFailingAll();
  Require(bridge->Release() == 0, "the last Release did not return 0");
  session.RequireAllReturned("the last Release");
}

void RefusedRegistrationRetried(const std::string& path) {
  const std::vector<kd::MessageKey> keys = {{3, 1}, {7, 1}, {9, 1}};
  // The kernel refuses the first, the middle and the last class of one Subscribe.
  for (const kd::MessageKey& refused : keys) {
    Session session(path);
    session.kernel.RegisterStructure(100, {{"v", 4, 8}});
    sim::StructureBuilder message(100, 16);
    kd::IQuiranService* bridge = session.Create();
    quiran::KernelObject* receiver = session.kernel.last_receiver();
    const std::string refusal = "class " + std::to_string(refused.message_class) + " refused";
    session.kernel.failures().FailForClass(sim::Operation::AddMessageHandler,
                                           refused.message_class);
    RequireResult(Subscribe(bridge, keys), ulk::ResultFailed, "Subscribe with " + refusal);
    Require(!session.kernel.state(receiver).HasHandler(refused.message_class),
            "the refused class has a handler");
    session.kernel.failures().StopFailingAll();
    RequireResult(Subscribe(bridge, {}), ulk::ResultOk, "Subscribe with no keys after " + refusal);
    const std::vector<std::uint32_t> handlers = session.kernel.state(receiver).handlers();
    const std::vector<std::uint32_t> all = {3, 7, 9};
    Require(handlers == all, "after " + refusal + " and a later Subscribe the classes " +
                                 Words({handlers.begin(), handlers.end()}) +
                                 " have handlers, not (0x3, 0x7, 0x9)");
    for (const kd::MessageKey& key : keys) {
      RequireCallbackReturnedZero(
          DeliverToKernel(session, key.message_class, key.message_id, message.payload()),
          "message (" + std::to_string(key.message_class) + ",1) after " + refusal);
    }
    Require(session.host.sink.message_count() == keys.size(),
            "after " + refusal + " and a retry " +
                std::to_string(session.host.sink.message_count()) + " of 3 messages arrived");
    session.kernel.ClearCalls();
    bridge->Release();
    Require(session.kernel.state(receiver).handlers().empty(),
            "after " + refusal + " the last Release left handlers registered");
    session.RequireAllReturned("the last Release after " + refusal);
  }
}

}  // namespace quiran_sim
