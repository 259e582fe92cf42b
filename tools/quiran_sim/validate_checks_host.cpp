// Checks of what a host may hand the module: an allocator object per request, and null
// arguments.
#include "tools/quiran_sim/validate_checks_host.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/storage.h"
#include "sim/host/counting_allocator.h"
#include "sim/host/host_variant.h"
#include "sim/host/message_sink.h"
#include "sim/kernel/structure_builder.h"

#include <array>

namespace quiran_sim {

void AllocatorPerRequest(const std::string& path) {
  Session session(path);
  std::array<sim::CountingAllocator, 3> allocators;
  session.host.locator.RegisterInTurn<ulk::IAllocator>(
      ulk::IAllocatorInterfaceId, ulk::DefaultServiceId,
      {&allocators[0], &allocators[1], &allocators[2]});
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}, {7, 2}, {9, 1}}), ulk::ResultOk, "Subscribe");
  bridge->Release();
  std::int32_t allocated = 0;
  for (std::size_t i = 0; i < allocators.size(); ++i) {
    const sim::CountingAllocator& allocator = allocators[i];
    allocated += allocator.allocate_calls();
    const std::string name = "allocator object " + std::to_string(i + 1);
    Require(allocator.bad_frees() == 0, name + " was handed " +
                                            std::to_string(allocator.bad_frees()) +
                                            " blocks that another allocator gave out");
    Require(allocator.live_blocks() == 0,
            "after the last Release " + name + " still has blocks out: " + allocator.Leaks());
    Require(allocator.references() == 0, "after the last Release the module still holds " + name);
    Require(allocator.reallocate_calls() == 0, "the module called Reallocate on " + name);
  }
  Require(allocated > 0, "the bridge took no memory from the host's allocators");
  session.RequireAllReturned("the last Release");
}

void NullPath(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  message.SetInt32(8, 12345);
  ulk::Result result = ulk::ResultOk;
  std::size_t kernel_calls = 0;
  bool untouched = false;
  bool held_a_value = false;
  session.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    // A variant that holds a value, so that any change shows.
    sim::HostVariant value;
    if (storage->GetValue(ULK_WIDE("v"), value.get()) != ulk::ResultOk) {
      return;
    }
    held_a_value = true;
    const std::size_t before = session.kernel.calls().size();
    result = storage->GetValue(nullptr, value.get());
    kernel_calls = session.kernel.calls().size() - before;
    untouched = sim::RecordOf(*value) == sim::ValueRecord::Int32(12345);
  });
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()), "message (7,1)");
  Require(session.host.sink.message_count() == 1, "the message did not reach the sink");
  Require(held_a_value, "the sink could not read \"v\" before the null path");
  RequireResult(result, ulk::ResultFailed, "GetValue with a null path");
  Require(kernel_calls == 0,
          "GetValue with a null path made " + std::to_string(kernel_calls) + " kernel calls");
  Require(untouched, "GetValue with a null path changed the variant");
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

// Beyond the contract, which leaves these unchecked: a module that writes through them
// still speaks it.
void NullArguments(const std::string& path) {
  Session session(path);
  RequireResult(session.module->get_object_factory(nullptr, kd::BridgeClassId, nullptr),
                ulk::ResultFailed, "ulkGetObjectFactory with a null out");
  ulk::IObjectFactory* factory = session.Factory();
  RequireResult(factory->QueryInterface(ulk::IObjectInterfaceId, nullptr), ulk::ResultFailed,
                "the factory's QueryInterface with a null out");
  RequireResult(
      factory->CreateInstance(session.host.services(), kd::IQuiranServiceInterfaceId, nullptr),
      ulk::ResultFailed, "CreateInstance with a null out");
  void* out = &session;
  RequireResult(factory->CreateInstance(nullptr, kd::IQuiranServiceInterfaceId, &out),
                ulk::ResultFailed, "CreateInstance without a locator");
  Require(out == nullptr, "CreateInstance without a locator left its out argument set");
  session.RequireAllReturned("the refused creations");

  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  ulk::Result null_out = ulk::ResultOk;
  session.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    null_out = storage->GetValue(ULK_WIDE("v"), nullptr);
  });
  kd::IQuiranService* bridge = session.Create();
  RequireResult(bridge->QueryInterface(kd::IQuiranServiceInterfaceId, nullptr), ulk::ResultFailed,
                "the bridge's QueryInterface with a null out");
  RequireResult(bridge->Subscribe(1, nullptr), ulk::ResultFailed, "Subscribe of 1 null key");
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()), "message (7,1)");
  Require(session.host.sink.message_count() == 1, "the message did not reach the sink");
  RequireResult(null_out, ulk::ResultFailed, "GetValue with a null out");
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

}  // namespace quiran_sim
