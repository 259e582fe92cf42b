// Checks of the objects the module hands out: its one factory, a bridge for each
// interface, and their reference counts.
#include "tools/quiran_sim/validate_checks_objects.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "sim/kernel/kernel.h"

#include <string>
#include <vector>

namespace quiran_sim {

void Factory(const std::string& path) {
  Session session(path);
  ulk::IObjectFactory* factory = session.Factory();
  ulk::IObjectFactory* again = nullptr;
  session.module->get_object_factory(nullptr, kd::BridgeClassId, &again);
  Require(again == factory, "a second ulkGetObjectFactory gave another factory");
  // Statically held: neither counts.
  Require(factory->AddRef() == 0 && factory->Release() == 0,
          "the factory's AddRef or Release did not return 0");
  ulk::IObjectFactory* refused = factory;
  RequireResult(session.module->get_object_factory(nullptr, 0, &refused), ulk::ResultNotFound,
                "ulkGetObjectFactory for class id 0");
  Require(refused == nullptr, "a refused ulkGetObjectFactory left its out argument set");
  const struct {
    const char* name;
    ulk::InterfaceId iid;
    ulk::Result result;
    bool gives_factory;
  } queries[] = {
      {"IObject", ulk::IObjectInterfaceId, ulk::ResultOk, true},
      {"IObjectFactory", ulk::IObjectFactoryInterfaceId, ulk::ResultOk, true},
      {"IQuiranService", kd::IQuiranServiceInterfaceId, ulk::ResultNoInterface, false},
  };
  for (const auto& query : queries) {
    void* out = nullptr;
    RequireResult(factory->QueryInterface(query.iid, &out), query.result,
                  std::string("the factory's QueryInterface for ") + query.name);
    Require(
        out == (query.gives_factory ? static_cast<void*>(factory) : nullptr),
        std::string("the factory's QueryInterface for ") + query.name + " gave the wrong object");
    if (out != nullptr) {
      factory->Release();
    }
  }
  Require(session.module->can_unload_module() == 0,
          "holding the factory keeps the module from unloading");
}

void CreateForEachInterface(const std::string& path) {
  Session session(path);
  for (const ulk::InterfaceId iid : {ulk::IObjectInterfaceId, kd::IQuiranServiceInterfaceId}) {
    kd::IQuiranService* bridge = session.Create(iid);
    Require(session.module->can_unload_module() != 0, "a live bridge does not lock the module");
    Require(bridge->Release() == 0, "the only reference, released, did not end the bridge");
    session.RequireAllReturned("releasing a bridge made for " + Hex(iid));
  }
  void* out = nullptr;
  RequireResult(session.Factory()->CreateInstance(session.host.services(),
                                                  ulk::IObjectFactoryInterfaceId, &out),
                ulk::ResultNoInterface, "CreateInstance for IObjectFactory");
  Require(out == nullptr, "a refused CreateInstance left its out argument set");
  session.RequireAllReturned("a refused CreateInstance");
}

void ReferenceCounts(const std::string& path) {
  Session session(path);
  kd::IQuiranService* bridge = session.Create();
  Require(bridge->AddRef() == 2, "AddRef on a new bridge did not give 2");
  void* same = nullptr;
  RequireResult(bridge->QueryInterface(kd::IQuiranServiceInterfaceId, &same), ulk::ResultOk,
                "the bridge's QueryInterface for IQuiranService");
  Require(same == bridge, "the bridge's QueryInterface gave another object");
  Require(bridge->Release() == 2 && bridge->Release() == 1, "Release did not count down");
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  quiran::KernelObject* receiver = session.kernel.last_receiver();
  session.kernel.ClearCalls();
  const std::int32_t allocator_before = session.host.allocator.references();
  Require(allocator_before > 0, "a live bridge holds no reference on the allocator");
  Require(bridge->Release() == 0, "the last Release did not give 0");
  // Handlers go before the receiver closes; the memory goes back last.
  const std::vector<sim::Operation> order = session.kernel.operations();
  Require(order.size() == 2 && order[0] == sim::Operation::RemoveMessageHandler &&
              order[1] == sim::Operation::CloseObject,
          "the last Release did not remove the handler and then close the receiver");
  Require(session.kernel.state(receiver).closed(), "the receiver is not closed");
  Require(session.host.allocator.frees() >= 1, "the bridge's memory did not go back");
  session.RequireAllReturned("the last Release");
}

}  // namespace quiran_sim
