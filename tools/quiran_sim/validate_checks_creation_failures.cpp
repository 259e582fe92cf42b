// Checks of a creation that cannot make a bridge, for want of a host service or because
// a kernel call, the allocator or the root provider fails: it leaves nothing behind.
#include "tools/quiran_sim/validate_checks_creation_failures.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/kernel.h"
#include "sim/host/service_locator.h"
#include "sim/kernel/structure_builder.h"
#include "tools/quiran_sim/run_report.h"

#include <string>
#include <vector>

namespace quiran_sim {

namespace {

/// The creation after a failed one in the same process: a module that keeps anything of
/// the failure (a step it believes done, a count) shows it here.
void RequireCreationWorksAgain(Session& session, const std::string& failing) {
  const std::string after = "after a CreateInstance that failed in " + failing;
  session.kernel.ClearCalls();
  void* out = nullptr;
  const ulk::Result created = session.Factory()->CreateInstance(
      session.host.services(), kd::IQuiranServiceInterfaceId, &out);
  Require(created == ulk::ResultOk && out != nullptr,
          after + " the next CreateInstance gave " + ResultName(created));
  auto* bridge = static_cast<kd::IQuiranService*>(out);
  const std::vector<sim::Operation> made = session.kernel.operations();
  const std::vector<sim::Operation> connect = {
      sim::Operation::LoadModule, sim::Operation::CreateChildObject,
      sim::Operation::SetPointerProperty, sim::Operation::SetPointerProperty,
      sim::Operation::FinishObjectCreation};
  Require(made == connect, after + " the next creation made " + std::to_string(made.size()) +
                               " kernel calls, not the five that connect a bridge");
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe " + after);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()),
                              "message (7,1) " + after);
  Require(session.host.sink.messages().size() == 1,
          after + " a subscribed message did not reach the sink of the next bridge");
  bridge->Release();
  session.RequireAllReturned("the next bridge's last Release " + after);
}

}  // namespace

void CreateWithoutHostServices(const std::string& path) {
  const struct {
    const char* name;
    ulk::InterfaceId iid;
    ulk::Result result;
  } services[] = {
      // Without an allocator nothing was made: the locator's own code comes back.
      {"allocator", ulk::IAllocatorInterfaceId, sim::ServiceLocator::MissingResult},
      {"tracer", ulk::ITracerInterfaceId, ulk::ResultFailed},
      {"root provider", kd::IQuiranRootProviderInterfaceId, ulk::ResultFailed},
  };
  for (const auto& service : services) {
    Session session(path);
    session.host.locator.Unregister(service.iid, ulk::DefaultServiceId);
    void* out = nullptr;
    const ulk::Result result = session.Factory()->CreateInstance(
        session.host.services(), kd::IQuiranServiceInterfaceId, &out);
    Require(result == service.result && out == nullptr,
            std::string("CreateInstance without the ") + service.name + " gave " +
                ResultName(result) + ", not " + ResultName(service.result) + " and null");
    session.RequireAllReturned(std::string("a creation without the ") + service.name);
  }
  Session session(path);
  session.host.locator.Unregister(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
  kd::IQuiranService* bridge = session.Create();  // the sink is looked for only when needed
  bridge->Release();
  session.RequireAllReturned("a bridge made without a sink");
}

void CreationFailuresLeaveNothing(const std::string& path) {
  const struct {
    const char* what;
    sim::Operation operation;
    std::int32_t nth;
  } kernel_failures[] = {
      {"LoadModule", sim::Operation::LoadModule, 1},
      {"CreateChildObject", sim::Operation::CreateChildObject, 1},
      {"the first SetPointerProperty", sim::Operation::SetPointerProperty, 1},
      {"the second SetPointerProperty", sim::Operation::SetPointerProperty, 2},
  };
  const auto require_refused = [](Session& session, const std::string& failing) {
    void* out = &session;
    const ulk::Result result = session.Factory()->CreateInstance(
        session.host.services(), kd::IQuiranServiceInterfaceId, &out);
    Require(ulk::Failed(result), "CreateInstance succeeded although " + failing + " failed");
    Require(out == nullptr, "a CreateInstance that failed in " + failing + " left its out set");
    for (quiran::KernelObject* receiver : session.kernel.receivers()) {
      Require(session.kernel.state(receiver).closed(),
              "a CreateInstance that failed in " + failing + " left a receiver open");
    }
    session.RequireAllReturned("a CreateInstance that failed in " + failing);
  };
  for (const auto& failure : kernel_failures) {
    Session session(path);
    session.kernel.failures().Counted(failure.operation).Arm(failure.nth);
    require_refused(session, failure.what);
    session.kernel.failures().Counted(failure.operation).Disarm();
    RequireCreationWorksAgain(session, failure.what);
  }
  {
    Session session(path);
    session.host.allocator.failure().Arm(1, true);
    require_refused(session, "the host's allocator");
    session.host.allocator.failure().Disarm();
    RequireCreationWorksAgain(session, "the host's allocator");
  }
  {
    Session session(path);
    session.host.locator.FailService(kd::IQuiranRootProviderInterfaceId, ulk::DefaultServiceId,
                                     ulk::ResultFailed, true);
    require_refused(session, "the root provider's lookup");
    session.host.locator.StopFailingService(kd::IQuiranRootProviderInterfaceId,
                                            ulk::DefaultServiceId);
    RequireCreationWorksAgain(session, "the root provider's lookup");
  }
}

}  // namespace quiran_sim
