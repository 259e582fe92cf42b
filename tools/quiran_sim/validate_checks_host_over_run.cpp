// Checks of the host's side over a whole run: the sink requests of each message, the
// references held between steps, and the allocator kept until its block is back.
#include "tools/quiran_sim/validate_checks_host_over_run.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/host_services.h"
#include "sim/host/counted_host_object.h"
#include "sim/kernel/structure_builder.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace quiran_sim {

namespace {

// What the module may hold of the host between two steps of a run: the locator (its
// object root and its sink handle may take one each, so any count), the allocator and
// the tracer once each, never the root provider or the sink.
void RequireHeldBetweenSteps(const Session& session, const std::string& after) {
  const sim::Host& host = session.host;
  Require(host.sink.references() == 0, "after " + after + " the module holds " +
                                           std::to_string(host.sink.references()) +
                                           " references to the sink");
  Require(host.root_provider.references() == 0,
          "after " + after + " the module holds the root provider");
  Require(host.allocator.references() == 1, "after " + after + " the module holds " +
                                                std::to_string(host.allocator.references()) +
                                                " references to the allocator, not 1");
  Require(host.tracer.references() == 1, "after " + after + " the module holds " +
                                             std::to_string(host.tracer.references()) +
                                             " references to the tracer, not 1");
  Require(host.locator.references() >= 1, "after " + after + " the module holds no locator");
  const std::string over = host.OverReleases();
  Require(over.empty(), "after " + after + " the module released " + over);
}

std::int32_t QueriesOnHostObjects(const sim::Host& host) {
  return host.allocator.query_interface_calls() + host.locator.query_interface_calls() +
         host.tracer.query_interface_calls() + host.root_provider.query_interface_calls() +
         host.sink.query_interface_calls();
}

// An allocator that notes, at each Free, how many references the module holds on it.
class HeldAtFreeAllocator final : public sim::CountedHostObject<ulk::IAllocator> {
 public:
  HeldAtFreeAllocator() : CountedHostObject(ulk::IAllocatorInterfaceId) {}

  void* ULK_CALL Allocate(std::uint32_t size) noexcept override {
    return std::malloc(size != 0 ? size : 1);
  }
  void* ULK_CALL Reallocate(void*, std::uint32_t) noexcept override { return nullptr; }
  void ULK_CALL Free(void* block) noexcept override {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      held_at_free_.push_back(references());
    }
    std::free(block);
  }

  std::vector<std::int32_t> held_at_free() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return held_at_free_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::int32_t> held_at_free_;
};

}  // namespace

void SinkRequestsOverARun(const std::string& path) {
  Session session(path);
  sim::Host& host = session.host;
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  // Not found yet, and each failing request leaves a reference that must come back.
  host.locator.FailService(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId,
                           ulk::ResultFailed, true);
  kd::IQuiranService* bridge = session.Create();
  RequireHeldBetweenSteps(session, "creation");
  RequireResult(Subscribe(bridge, {{7, 1}, {9, 4}}), ulk::ResultOk, "Subscribe");
  RequireHeldBetweenSteps(session, "Subscribe");
  const struct {
    std::uint32_t message_class;
    std::uint32_t message_id;
    bool sink_present;
    std::size_t requests;   // sink requests this message costs
    std::size_t delivered;  // OnMessage calls so far
  } steps[] = {
      {7, 2, false, 0, 0},  // its class is registered, the key is not subscribed
      {7, 1, false, 1, 0}, {9, 4, false, 1, 0}, {7, 1, true, 2, 1}, {9, 4, true, 1, 2},
      {7, 2, true, 0, 2},  {7, 1, true, 1, 3},  {7, 1, true, 1, 4},
  };
  std::size_t requests = 0;
  for (std::size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const auto& step = steps[i];
    if (step.sink_present) {
      host.locator.StopFailingService(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
    }
    const std::string name = "message " + std::to_string(i + 1) + " (" +
                             std::to_string(step.message_class) + "," +
                             std::to_string(step.message_id) + ")" +
                             (step.sink_present ? "" : " before the sink is found");
    host.locator.ClearRequests();
    RequireCallbackReturnedZero(
        DeliverToKernel(session, step.message_class, step.message_id, message.payload()), name);
    const std::size_t asked =
        host.locator.RequestCount(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
    requests += asked;
    Require(asked == step.requests, name + " asked the locator for the sink " +
                                        std::to_string(asked) + " times, not " +
                                        std::to_string(step.requests));
    Require(host.sink.message_count() == step.delivered,
            "after " + name + " the sink had " + std::to_string(host.sink.message_count()) +
                " messages, not " + std::to_string(step.delivered));
    RequireHeldBetweenSteps(session, name);
  }
  Require(requests == 7,
          "the run asked for the sink " + std::to_string(requests) + " times, not 7");
  bridge->Release();
  session.RequireAllReturned("the last Release");
  Require(QueriesOnHostObjects(host) == 0, "the module called QueryInterface on host objects " +
                                               std::to_string(QueriesOnHostObjects(host)) +
                                               " times");
}

void AllocatorHeldUntilFree(const std::string& path) {
  Session session(path);
  HeldAtFreeAllocator allocator;
  session.host.locator.Register<ulk::IAllocator>(ulk::IAllocatorInterfaceId, ulk::DefaultServiceId,
                                                 &allocator);
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  Require(bridge->Release() == 0, "the last Release did not return 0");
  const std::vector<std::int32_t> held = allocator.held_at_free();
  Require(!held.empty(), "the last Release gave no block back through Free");
  for (std::int32_t references : held) {
    // A host may destroy an allocator whose last reference has gone, so Free would run
    // on a dead object.
    Require(references >= 1, "a block came back through Free while the module held " +
                                 std::to_string(references) + " references to its allocator");
  }
  Require(allocator.references() == 0, "after the last Release the module still holds " +
                                           std::to_string(allocator.references()) +
                                           " references to the allocator");
  // A failed creation frees its block too.
  session.kernel.failures().FailAlways(sim::Operation::CreateChildObject);
  const std::size_t before = allocator.held_at_free().size();
  ulk::IObjectFactory* factory = session.Factory();
  void* out = nullptr;
  RequireResult(
      factory->CreateInstance(session.host.services(), kd::IQuiranServiceInterfaceId, &out),
      ulk::ResultFailed, "CreateInstance with CreateChildObject refused");
  session.kernel.failures().StopFailingAll();
  const std::vector<std::int32_t> after_failure = allocator.held_at_free();
  Require(after_failure.size() > before, "the failed creation gave no block back through Free");
  for (std::size_t i = before; i < after_failure.size(); ++i) {
    Require(after_failure[i] >= 1,
            "the failed creation's block came back through Free while "
            "the module held no reference to its allocator");
  }
  Require(allocator.references() == 0, "after the failed creation the module holds the allocator");
}

}  // namespace quiran_sim
