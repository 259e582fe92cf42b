// Every way that creating a bridge can fail, and what each leaves behind: the result, a
// null out, no object, no reference, no block, and which kernel calls were made.
#include "sim/host/host_variant.h"
#include "sim/kernel/kernel_results.h"
#include "tests/support/bridge_fixture.h"

#include <functional>
#include <string>

namespace {

using sim::Operation;
using test_support::Poison;

class BridgeCreationTest : public test_support::BridgeFixture {};

// One way for creation to fail: arrange breaks one thing in a fresh host and kernel before
// CreateInstance runs, and the other fields say what must be seen afterwards.
struct FailureCase {
  const char* name;
  std::function<void(sim::Host&, sim::Kernel&)> arrange;
  // A failed allocator lookup passes its own code through, as 0x80012345 shows; every later
  // failure is reported as ResultFailed.
  ulk::Result expected;
  /// Kernel operations made, in order.
  std::vector<Operation> operations;
  /// Allocate calls and frees of the host allocator.
  int allocations;
};

// The rows follow the order of the creation steps, each breaking at the same step as the row
// before or at a later one, so the expected operations grow down the table. A new step in creation
// needs its row at the matching place, and the lists below it adjusted.
TEST_F(BridgeCreationTest, EachFailureLeavesNothingBehind) {
  using Ops = std::vector<Operation>;
  // A refused call is recorded too, so this list ends with the CreateChildObject that fails. No
  // CloseObject follows, as there is no receiver to close.
  const Ops init_to_receiver = {Operation::LoadModule, Operation::CreateChildObject};
  const std::vector<FailureCase> cases = {
      {"allocator service missing",
       [](sim::Host& host, sim::Kernel&) {
         host.locator.Unregister(ulk::IAllocatorInterfaceId, ulk::DefaultServiceId);
       },
       sim::ServiceLocator::MissingResult,
       {},
       0},
      {"allocator service fails with its own code and a reference left",
       [](sim::Host& host, sim::Kernel&) {
         // The final true makes the failing lookup leave a reference behind; the zero from
         // references() further down shows that creation gave it back.
         host.locator.FailService(ulk::IAllocatorInterfaceId, ulk::DefaultServiceId,
                                  ULK_INT32(0x80012345u), true);
       },
       ULK_INT32(0x80012345u),
       {},
       0},
      {"Allocate gives null",
       [](sim::Host& host, sim::Kernel&) { host.allocator.failure().Arm(1); },
       ulk::ResultFailed,
       {},
       1},
      {"tracer missing",
       [](sim::Host& host, sim::Kernel&) {
         // From here on the block has already been allocated, so one allocation is expected, and
         // live_blocks() shows that it was freed again.
         host.locator.Unregister(ulk::ITracerInterfaceId, ulk::DefaultServiceId);
       },
       ulk::ResultFailed,
       {},
       1},
      {"tracer fails with a reference left",
       [](sim::Host& host, sim::Kernel&) {
         host.locator.FailService(ulk::ITracerInterfaceId, ulk::DefaultServiceId, ulk::ResultFailed,
                                  true);
       },
       ulk::ResultFailed,
       {},
       1},
      {"root provider missing",
       [](sim::Host& host, sim::Kernel&) {
         host.locator.Unregister(kd::IQuiranRootProviderInterfaceId, ulk::DefaultServiceId);
       },
       ulk::ResultFailed,
       {},
       1},
      {"GetRoot fails",
       [](sim::Host& host, sim::Kernel&) { host.root_provider.FailGetRoot(); },
       ulk::ResultFailed,
       {},
       1},
      {"GetRoot succeeds without a root",
       [](sim::Host& host, sim::Kernel&) { host.root_provider.set_root(nullptr); },
       ulk::ResultFailed,
       {},
       1},
      {"LoadModule fails",
       [](sim::Host&, sim::Kernel& kernel) { kernel.failures().FailAlways(Operation::LoadModule); },
       ulk::ResultFailed,
       {Operation::LoadModule},
       1},
      {"CreateChildObject fails",
       [](sim::Host&, sim::Kernel& kernel) {
         kernel.failures().FailAlways(Operation::CreateChildObject);
       },
       ulk::ResultFailed, init_to_receiver, 1},
      {"bridge property refused",
       [](sim::Host&, sim::Kernel& kernel) {
         // Arm(1) refuses the first SetPointerProperty. The receiver exists by then, so
         // CloseObject must follow.
         kernel.failures().Counted(Operation::SetPointerProperty).Arm(1);
       },
       ulk::ResultFailed,
       {Operation::LoadModule, Operation::CreateChildObject, Operation::SetPointerProperty,
        Operation::CloseObject},
       1},
      {"callback property refused",
       [](sim::Host&, sim::Kernel& kernel) {
         // Arm(2) lets the first property through and refuses the second, hence two
         // SetPointerProperty entries before CloseObject.
         kernel.failures().Counted(Operation::SetPointerProperty).Arm(2);
       },
       ulk::ResultFailed,
       {Operation::LoadModule, Operation::CreateChildObject, Operation::SetPointerProperty,
        Operation::SetPointerProperty, Operation::CloseObject},
       1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Kernel kernel(sim::AlongsideAnother);  // beside the fixture's
    // A new kernel and host for each case start the logs and counters from zero. The host is
    // declared after its kernel and so is destroyed before it.
    sim::Host host(kernel);
    c.arrange(host, kernel);
    // Starting from a poison value shows that the null found afterwards was written by
    // CreateInstance.
    void* out = Poison<void>();
    EXPECT_EQ(factory_->CreateInstance(host.services(), kd::IQuiranServiceInterfaceId, &out),
              c.expected);
    EXPECT_EQ(out, nullptr);
    // A living bridge makes this 1, so 0 means no object is left in the module.
    EXPECT_EQ(CanUnload(), 0);
    EXPECT_EQ(kernel.operations(), c.operations);
    EXPECT_EQ(host.allocator.allocate_calls(), c.allocations);
    EXPECT_EQ(host.allocator.live_blocks(), 0u) << host.allocator.Leaks();
    EXPECT_EQ(host.allocator.bad_frees(), 0);
    EXPECT_EQ(host.references(), 0) << host.HeldReferences();
    // Has nothing to visit in the cases that fail before a receiver exists; it matters for the two
    // refused properties.
    for (quiran::KernelObject* receiver : kernel.receivers()) {
      EXPECT_TRUE(kernel.state(receiver).closed());
      EXPECT_TRUE(kernel.state(receiver).handlers().empty());
    }
  }
}

// The result of FinishObjectCreation does not decide whether creation succeeds: the bridge is
// still handed out, subscribes and forwards a message to the sink.
TEST_F(BridgeCreationTest, AFailingFinishStillGivesAWorkingBridge) {
  kernel_.failures().FailAlways(Operation::FinishObjectCreation);
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  const kd::MessageKey key{7, 1};
  EXPECT_EQ(bridge->Subscribe(1, &key), ulk::ResultOk);
  sim::StructureBuilder message(100, 32);
  EXPECT_TRUE(Deliver(7, 1, message));
  EXPECT_EQ(host_.sink.message_count(), 1u);
}

// The root that structure lookups use belongs to the module and not to one bridge. A later
// creation replaces it even when that creation then fails, which changes what the older bridge can
// read.
TEST_F(BridgeCreationTest, AFailedLoadModuleLeavesTheNewRootInUse) {
  // A bridge on the fixture's kernel, reading a field of each message.
  kernel_.RegisterStructure(100, {{"x", quiran::FieldType::Int32, 8}});
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  const kd::MessageKey key{7, 1};
  ASSERT_EQ(bridge->Subscribe(1, &key), ulk::ResultOk);
  // Starts as ResultOk, so the ResultFailed expected at the end can only come from the handler
  // having run.
  ulk::Result read = ulk::ResultOk;
  host_.sink.SetHandler([&read](const kd::MessageKey&, ulk::IStorage* storage) {
    sim::HostVariant value;
    read = storage->GetValue(ULK_WIDE("x"), value.get());
  });

  // A second kernel whose bridge fails after its root was handed out.
  sim::Kernel other(sim::AlongsideAnother);
  sim::Host other_host(other);
  // LoadModule is the first kernel call of a creation and comes after GetRoot, so failing it stops
  // the creation with the new root already taken.
  other.failures().FailAlways(Operation::LoadModule);
  void* out = Poison<void>();
  ASSERT_EQ(factory_->CreateInstance(other_host.services(), kd::IQuiranServiceInterfaceId, &out),
            ulk::ResultFailed);

  // The module now looks structures up in the other kernel, which does not know type 100.
  sim::StructureBuilder message(100, 16);
  // Offset 8 is where field x was registered in the fixture's kernel, so the read would have a
  // value to find if the lookup still went there.
  message.SetInt32(8, 5);
  ASSERT_TRUE(Deliver(7, 1, message));
  EXPECT_EQ(read, ulk::ResultFailed);
  // The two counts show where the lookup went: once to the other kernel, never to the one that
  // delivered the message.
  EXPECT_EQ(other.Count(Operation::FindStructureDescriptor), 1u);
  EXPECT_EQ(kernel_.Count(Operation::FindStructureDescriptor), 0u);
}

}  // namespace
