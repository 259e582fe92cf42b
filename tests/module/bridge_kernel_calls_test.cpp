// The kernel calls a bridge makes, exactly: connecting in Init, registering message
// classes in Subscribe, and removing them and closing the receiver on the last Release.
#include "sim/kernel/kernel_results.h"
#include "tests/support/bridge_fixture.h"

#include <gmock/gmock.h>

namespace {

using sim::Operation;
using sim::Word;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BridgeKernelCallsTest : public test_support::BridgeFixture {
 protected:
  /// The message classes of each call of `operation` since the last ClearCalls.
  std::vector<std::uintptr_t> Classes(Operation operation) const {
    std::vector<std::uintptr_t> classes;
    for (const sim::KernelCall& call : kernel_.CallsOf(operation)) {
      // The class is the first argument of both AddMessageHandler and RemoveMessageHandler, the
      // operations this is used for. Refused calls are recorded as well, so the result lists
      // attempts, not successes.
      classes.push_back(call.args.at(0));
    }
    return classes;
  }

  /// Delivers (class, id) and tells whether it reached the sink.
  bool ReachesSink(std::uint32_t message_class, std::uint32_t message_id) {
    const std::size_t before = host_.sink.message_count();
    Deliver(message_class, message_id, message_);
    // Exactly one more message is required, so a message forwarded twice counts as a failure too.
    return host_.sink.message_count() == before + 1;
  }

  // Sent again for each delivery; these tests look at class and id, not at the content.
  sim::StructureBuilder message_{100, 16};
};

TEST_F(BridgeKernelCallsTest, InitConnectsAsTheKernelExpects) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  quiran::KernelObject* root = kernel_.root();
  quiran::KernelObject* receiver = kernel_.last_receiver();
  ASSERT_NE(receiver, nullptr);

  const std::vector<sim::KernelCall> calls = kernel_.calls();
  // An ASSERT, because the lines below index up to calls[4].
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].operation, Operation::LoadModule);
  EXPECT_EQ(calls[0].object, root);
  EXPECT_EQ(calls[0].text, "params.qmx");
  // The 10 is the length of "params.qmx" without a terminating zero.
  EXPECT_THAT(calls[0].args, ElementsAre(10u, 0xFFFFFFF4u));  // -12, the narrow code page
  EXPECT_EQ(calls[1].operation, Operation::CreateChildObject);
  EXPECT_EQ(calls[1].object, root);
  EXPECT_THAT(calls[1].args, ElementsAre(9u, 0u, 0u));
  EXPECT_EQ(calls[2].operation, Operation::SetPointerProperty);
  EXPECT_EQ(calls[2].object, receiver);
  // The receiver carries the bridge's own address, the same pointer that CreateBridge returned.
  // Both properties must be set before FinishObjectCreation.
  EXPECT_THAT(calls[2].args, ElementsAre(0x20C01001u, Word(bridge)));
  EXPECT_EQ(calls[3].operation, Operation::SetPointerProperty);
  EXPECT_EQ(calls[3].object, receiver);
  ASSERT_EQ(calls[3].args.size(), 2u);
  EXPECT_EQ(calls[3].args[0], 0x21F01000u);
  // The callback's address lies inside the module and is unknown here, so the test can only ask
  // that it is not null.
  EXPECT_NE(calls[3].args[1], 0u);
  EXPECT_EQ(calls[4].operation, Operation::FinishObjectCreation);
  EXPECT_EQ(calls[4].object, receiver);
  EXPECT_TRUE(kernel_.state(receiver).finished());
}

TEST_F(BridgeKernelCallsTest, SubscribingNothingCallsNothing) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  // Drops the calls made by Init, so that the log holds only what Subscribe causes.
  kernel_.ClearCalls();
  // A null array is accepted only with a count of zero; KeysWithoutAnArrayAreRefused covers the
  // opposite case.
  EXPECT_EQ(bridge->Subscribe(0, nullptr), ulk::ResultOk);
  EXPECT_EQ(Subscribe(bridge, {}), ulk::ResultOk);
  EXPECT_THAT(kernel_.calls(), IsEmpty());
}

TEST_F(BridgeKernelCallsTest, EachClassIsRegisteredOnce) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  kernel_.ClearCalls();

  // Three keys, one of them a duplicate, share class 7: the kernel is told of the class once,
  // while the ids stay with the bridge.
  EXPECT_EQ(Subscribe(bridge, {{7, 1}, {7, 2}, {7, 1}}), ulk::ResultOk);
  const std::vector<sim::KernelCall> added = kernel_.CallsOf(Operation::AddMessageHandler);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].object, kernel_.last_receiver());
  EXPECT_THAT(added[0].args, ElementsAre(7u, 0u, Word(kernel_.root()), 0u, 0u, 0u, 0u));

  // Both ids are kept, and only they.
  EXPECT_TRUE(ReachesSink(7, 1));
  EXPECT_TRUE(ReachesSink(7, 2));
  // The kernel has a handler for class 7, so it is the bridge that holds back the unknown id 3.
  EXPECT_FALSE(ReachesSink(7, 3));

  kernel_.ClearCalls();
  // Only the new class 9 is registered; class 7 is already known and must not be added a second
  // time.
  EXPECT_EQ(Subscribe(bridge, {{9, 1}}), ulk::ResultOk);
  EXPECT_THAT(Classes(Operation::AddMessageHandler), ElementsAre(9u));
  kernel_.ClearCalls();
  EXPECT_EQ(bridge->Subscribe(0, nullptr), ulk::ResultOk);
  EXPECT_THAT(kernel_.calls(), IsEmpty());
  EXPECT_THAT(kernel_.state(kernel_.last_receiver()).handlers(), ElementsAre(7u, 9u));
}

TEST_F(BridgeKernelCallsTest, ClassesAreVisitedInUnsignedOrder) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  quiran::KernelObject* receiver = kernel_.last_receiver();
  // The larger class is given first on purpose. Read as signed, 0xFFFFFFFF would be -1 and come
  // before 1, so the order 1, 0xFFFFFFFF shows an unsigned comparison.
  EXPECT_EQ(Subscribe(bridge, {{0xFFFFFFFFu, 0}, {1, 5}}), ulk::ResultOk);
  EXPECT_THAT(Classes(Operation::AddMessageHandler), ElementsAre(1u, 0xFFFFFFFFu));

  kernel_.ClearCalls();
  // The last Release removes every handler, in the same order, before it closes the receiver.
  EXPECT_EQ(ReleaseBridge(bridge), 0);
  const std::vector<sim::KernelCall> calls = kernel_.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const sim::KernelCall& call : calls) {
    EXPECT_EQ(call.object, receiver);
  }
  EXPECT_EQ(calls[0].operation, Operation::RemoveMessageHandler);
  EXPECT_THAT(calls[0].args, ElementsAre(1u, Word(receiver)));
  EXPECT_EQ(calls[1].operation, Operation::RemoveMessageHandler);
  EXPECT_THAT(calls[1].args, ElementsAre(0xFFFFFFFFu, Word(receiver)));
  EXPECT_EQ(calls[2].operation, Operation::CloseObject);
  EXPECT_TRUE(kernel_.state(receiver).closed());
}

TEST_F(BridgeKernelCallsTest, ARefusedRegistrationIsRetriedByTheNextCall) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  quiran::KernelObject* receiver = kernel_.last_receiver();
  kernel_.ClearCalls();
  // Refuses class 5 alone. Class 1 is registered before it, and 0xFFFFFFFF is not even tried,
  // because the first refusal ends the call.
  kernel_.failures().FailForClass(Operation::AddMessageHandler, 5);

  EXPECT_EQ(Subscribe(bridge, {{1, 1}, {5, 1}, {0xFFFFFFFFu, 1}}), ulk::ResultFailed);
  EXPECT_THAT(Classes(Operation::AddMessageHandler), ElementsAre(1u, 5u));
  EXPECT_THAT(kernel_.state(receiver).handlers(), ElementsAre(1u));

  kernel_.failures().StopFailingAll();
  kernel_.ClearCalls();
  // An empty Subscribe still works through the classes left pending: 5 and 0xFFFFFFFF are
  // registered now, and 1 is not repeated.
  EXPECT_EQ(bridge->Subscribe(0, nullptr), ulk::ResultOk);
  EXPECT_THAT(Classes(Operation::AddMessageHandler), ElementsAre(5u, 0xFFFFFFFFu));
  EXPECT_THAT(kernel_.state(receiver).handlers(), ElementsAre(1u, 5u, 0xFFFFFFFFu));
  // The keys of the refused call were kept.
  EXPECT_TRUE(ReachesSink(1, 1));
  EXPECT_TRUE(ReachesSink(5, 1));
  EXPECT_TRUE(ReachesSink(0xFFFFFFFFu, 1));

  kernel_.ClearCalls();
  EXPECT_EQ(ReleaseBridge(bridge), 0);
  // Classes registered by the retry are removed just like the one from the first call.
  EXPECT_THAT(Classes(Operation::RemoveMessageHandler), ElementsAre(1u, 5u, 0xFFFFFFFFu));
}

TEST_F(BridgeKernelCallsTest, KeysWithoutAnArrayAreRefused) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  kernel_.ClearCalls();
  // A count of 3 without an array is refused before any kernel call is made.
  EXPECT_EQ(bridge->Subscribe(3, nullptr), ulk::ResultFailed);
  EXPECT_THAT(kernel_.calls(), IsEmpty());
}

}  // namespace
