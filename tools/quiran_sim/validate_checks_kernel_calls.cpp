// Checks of the kernel calls a bridge makes: the five of its creation, those of
// Subscribe and of the last Release, one registration per message class, and the
// payloads the callback drops.
#include "tools/quiran_sim/validate_checks_kernel_calls.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quiran_sim {

namespace {

std::vector<std::uintptr_t> ClassesOf(const sim::Kernel& kernel, sim::Operation operation) {
  std::vector<std::uintptr_t> classes;
  for (const sim::KernelCall& call : kernel.CallsOf(operation)) {
    classes.push_back(call.args.empty() ? 0 : call.args[0]);
  }
  return classes;
}

}  // namespace

void InitKernelCalls(const std::string& path) {
  Session session(path);
  kd::IQuiranService* bridge = session.Create();
  quiran::KernelObject* root = session.kernel.root();
  quiran::KernelObject* receiver = session.kernel.last_receiver();
  const std::vector<sim::KernelCall> calls = session.kernel.calls();
  Require(calls.size() == 5, "Init made " + std::to_string(calls.size()) + " kernel calls, not 5");
  const struct {
    sim::Operation operation;
    quiran::KernelObject* object;
    std::vector<std::uintptr_t> args;
  } expected[] = {
      {sim::Operation::LoadModule, root, {10u, 0xFFFFFFF4u}},
      {sim::Operation::CreateChildObject, root, {quiran::ReceiverInterfaceId, 0u, 0u}},
      {sim::Operation::SetPointerProperty,
       receiver,
       {quiran::BridgePointerProperty, sim::Word(bridge)}},
      {sim::Operation::SetPointerProperty, receiver, {quiran::ReceiveCallbackProperty}},
      {sim::Operation::FinishObjectCreation, receiver, {}},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const sim::KernelCall& call = calls[i];
    const std::string name = "kernel call " + std::to_string(i + 1) + " of Init";
    Require(call.operation == expected[i].operation && call.object == expected[i].object,
            name + " was " + sim::OperationName(call.operation) + " on the wrong object or not " +
                sim::OperationName(expected[i].operation));
    std::vector<std::uintptr_t> args = call.args;
    if (i == 3 && args.size() == 2) {
      Require(args[1] != 0, "Init stored no receive callback");
      args.pop_back();  // the callback's address is the module's own
    }
    Require(args == expected[i].args, name + " had arguments " + Words(call.args));
  }
  Require(calls[0].text == quiran::ParamsModuleName, "LoadModule was asked for " + calls[0].text);
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

void SubscribeKernelCalls(const std::string& path) {
  Session session(path);
  kd::IQuiranService* bridge = session.Create();
  session.kernel.ClearCalls();
  RequireResult(bridge->Subscribe(0, nullptr), ulk::ResultOk, "Subscribe with no keys");
  Require(session.kernel.calls().empty(), "Subscribe with no keys called the kernel");
  // One key: how often a class with several is registered is the module's matter.
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe (7,1)");
  const std::vector<sim::KernelCall> calls = session.kernel.calls();
  Require(calls.size() == 1 && calls[0].operation == sim::Operation::AddMessageHandler,
          "Subscribe (7,1) made " + std::to_string(calls.size()) +
              " kernel calls, not one AddMessageHandler");
  Require(calls[0].object == session.kernel.last_receiver(),
          "AddMessageHandler went to another object than the receiver");
  const std::vector<std::uintptr_t> expected = {7u, 0u, sim::Word(session.kernel.root()), 0u, 0u,
                                                0u, 0u};
  Require(calls[0].args == expected, "AddMessageHandler had arguments " + Words(calls[0].args));
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

void OneRegistrationPerClass(const std::string& path) {
  Session session(path);
  kd::IQuiranService* bridge = session.Create();
  quiran::KernelObject* receiver = session.kernel.last_receiver();
  const struct {
    std::vector<kd::MessageKey> keys;
    std::vector<std::uintptr_t> registered;
  } calls[] = {
      {{{7, 1}}, {7}},
      {{{7, 2}, {9, 1}, {0xFFFFFFFFu, 3}, {1, 5}}, {1, 9, 0xFFFFFFFFu}},
      {{}, {}},
  };
  for (const auto& call : calls) {
    session.kernel.ClearCalls();
    RequireResult(Subscribe(bridge, call.keys), ulk::ResultOk, "Subscribe");
    const std::vector<std::uintptr_t> classes =
        ClassesOf(session.kernel, sim::Operation::AddMessageHandler);
    Require(classes == call.registered, "Subscribe registered the classes " + Words(classes) +
                                            ", not " + Words(call.registered));
  }
  session.kernel.ClearCalls();
  bridge->Release();
  const std::vector<std::uintptr_t> removed =
      ClassesOf(session.kernel, sim::Operation::RemoveMessageHandler);
  const std::vector<std::uintptr_t> all = {1, 7, 9, 0xFFFFFFFFu};
  Require(removed == all, "the last Release removed the classes " + Words(removed));
  Require(session.kernel.state(receiver).handlers().empty(), "handlers were left registered");
  session.RequireAllReturned("the last Release");
}

void ReleaseKernelCalls(const std::string& path) {
  // The second bridge's kernel refuses to remove class 7: the others are removed and the
  // receiver is closed all the same.
  for (const bool refuse_one : {false, true}) {
    Session session(path);
    kd::IQuiranService* bridge = session.Create();
    quiran::KernelObject* receiver = session.kernel.last_receiver();
    RequireResult(Subscribe(bridge, {{7, 1}, {0xFFFFFFFFu, 1}, {3, 9}, {7, 2}}), ulk::ResultOk,
                  "Subscribe");
    if (refuse_one) {
      session.kernel.failures().FailForClass(sim::Operation::RemoveMessageHandler, 7);
    }
    session.kernel.ClearCalls();
    const std::string release =
        refuse_one ? "the last Release with class 7's removal refused" : "the last Release";
    Require(bridge->Release() == 0, release + " did not return 0");
    const std::vector<sim::KernelCall> calls = session.kernel.calls();
    Require(!calls.empty() && calls.back().operation == sim::Operation::CloseObject &&
                calls.back().object == receiver,
            release + " did not end with CloseObject on the receiver");
    Require(session.kernel.state(receiver).closed(), release + " left the receiver open");
    std::vector<std::uintptr_t> removed;
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
      const sim::KernelCall& call = calls[i];
      Require(call.operation == sim::Operation::RemoveMessageHandler,
              release + " called " + sim::OperationName(call.operation) +
                  " before closing the receiver");
      Require(
          call.object == receiver && call.args.size() == 2 && call.args[1] == sim::Word(receiver),
          release + " called RemoveMessageHandler with " + Words(call.args) +
              ", not (class, receiver) on the receiver");
      if (removed.empty() || removed.back() != call.args[0]) {
        removed.push_back(call.args[0]);
      }
    }
    const std::vector<std::uintptr_t> classes = {3, 7, 0xFFFFFFFFu};
    Require(removed == classes, release + " removed the classes " + Words(removed) +
                                    " in that order, not " + Words(classes));
    session.kernel.failures().StopFailingAll();
    session.RequireAllReturned(release);
  }
}

void NonStructurePayloadsDropped(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  quiran::KernelObject* receiver = session.kernel.last_receiver();
  const struct {
    std::uint32_t size;
    bool with_payload;
  } payloads[] = {
      {0, true},           {1, true},           {4, true},           {16, true},
      {0x7FFFFFFFu, true}, {0x80000000u, true}, {0xFFFFFFFEu, true}, {0xFFFFFFFFu, false},
  };
  for (const auto& payload : payloads) {
    const std::string name = "a message of size " + Hex(payload.size) +
                             (payload.with_payload ? "" : " with a null payload");
    session.kernel.ClearCalls();
    session.host.locator.ClearRequests();
    std::int32_t result = -1;
    Require(
        session.kernel.Deliver(receiver, 7, 1, payload.with_payload ? message.payload() : nullptr,
                               payload.size, &result),
        "the kernel did not deliver " + name);
    RequireCallbackReturnedZero(result, name);
    Require(session.host.sink.message_count() == 0, name + " reached the sink");
    Require(session.kernel.calls().empty(), name + " made " +
                                                std::to_string(session.kernel.calls().size()) +
                                                " kernel calls, the property read included");
    Require(session.host.locator.requests().empty(), name + " asked the locator for a service");
  }
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()),
                              "a structure message");
  Require(session.host.sink.message_count() == 1, "a structure message did not reach the sink");
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

}  // namespace quiran_sim
