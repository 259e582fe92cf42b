// What reaches the host's sink, and what the kernel callback keeps to itself: the
// payload filter, the subscription lookup, the sink lookup, and failures that must end
// at the callback with the bridge's lock left.
#include "sim/host/throwing_sink.h"
#include "tests/support/bridge_fixture.h"

#include <chrono>
#include <future>

namespace {

using sim::Operation;

// Starts each test with a bridge subscribed to (7, 1) only, so class 7 has a handler while its
// other ids are unsubscribed.
class ForwardingTest : public test_support::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    bridge_ = CreateBridge();
    ASSERT_NE(bridge_, nullptr);
    ASSERT_EQ(Subscribe(bridge_, {{7, 1}}), ulk::ResultOk);
    receiver_ = kernel_.last_receiver();
    // Creating the bridge and subscribing may leave recorded calls and lookups; clearing both lets
    // the tests compare exact counts for their deliveries alone.
    kernel_.ClearCalls();
    host_.locator.ClearRequests();
  }

  std::size_t SinkRequests() const {
    return host_.locator.RequestCount(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
  }

  /// Whether a Subscribe from another host thread can take the bridge's lock.
  bool LockIsFree() {
    // Runs on a second thread so that a lock still held by the test's thread would block it. On
    // success (7, 2) stays subscribed, so call this only after checks that depend on the
    // subscriptions.
    auto done = std::async(std::launch::async, [this] { return Subscribe(bridge_, {{7, 2}}); });
    // The wait is bounded so that a stuck lock gets reported. Returning early would not help,
    // because the destructor of a future from std::async waits for its thread.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "Subscribe still waits for the bridge's lock";
      std::abort();  // the waiting thread cannot be joined
    }
    return done.get() == ulk::ResultOk;
  }

  kd::IQuiranService* bridge_ = nullptr;
  quiran::KernelObject* receiver_ = nullptr;
  sim::StructureBuilder message_{100, 16};
};

TEST_F(ForwardingTest, OnlyStructurePayloadsAreLookedAt) {
  struct Case {
    void* payload;
    std::uint32_t size;
  };
  // The first three cases pair a real payload with a size other than the marker; the last pairs
  // the marker with a null payload. Each condition of the filter is thus tested with the other one
  // met.
  const Case cases[] = {
      {message_.payload(), 0},
      {message_.payload(), 1},
      {message_.payload(), 0xFFFFFFFEu},
      {nullptr, quiran::StructurePayloadMarker},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the 0 expected below must come from the callback.
    std::int32_t result = -1;
    ASSERT_TRUE(kernel_.Deliver(receiver_, 7, 1, c.payload, c.size, &result));
    EXPECT_EQ(result, 0) << c.size;
  }
  // Not even the receiver's property was read.
  EXPECT_EQ(kernel_.Count(Operation::GetPointerProperty), 0u);
  EXPECT_EQ(SinkRequests(), 0u);
  EXPECT_EQ(host_.sink.message_count(), 0u);
}

TEST_F(ForwardingTest, AnUnsubscribedIdOfARegisteredClassIsDropped) {
  ASSERT_TRUE(Deliver(7, 2, message_));
  // One property read shows that this message passed the payload filter, unlike those in the test
  // above, and was dropped at the subscription lookup.
  EXPECT_EQ(kernel_.Count(Operation::GetPointerProperty), 1u);
  EXPECT_EQ(SinkRequests(), 0u) << "the sink is not even looked for";
  EXPECT_EQ(host_.sink.message_count(), 0u);
}

TEST_F(ForwardingTest, TheSinkGetsTheKeyInTheCallbacksOrder) {
  // Class and id are both large and differ from each other, so swapped or shortened values would
  // show up in the checks below.
  ASSERT_EQ(Subscribe(bridge_, {{0x12345678u, 0x9ABCDEF0u}}), ulk::ResultOk);
  ASSERT_TRUE(Deliver(0x12345678u, 0x9ABCDEF0u, message_));
  const std::vector<sim::ReceivedMessage> messages = host_.sink.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].key.message_class, 0x12345678u);
  EXPECT_EQ(messages[0].key.message_id, 0x9ABCDEF0u);
  EXPECT_NE(messages[0].storage, nullptr);
}

TEST_F(ForwardingTest, ASinkThatAppearsLateGetsTheMessagesFromThenOn) {
  host_.locator.Unregister(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
  ASSERT_TRUE(Deliver(7, 1, message_));
  EXPECT_EQ(host_.sink.message_count(), 0u) << "dropped, not kept";
  EXPECT_EQ(SinkRequests(), 1u) << "one probe";

  host_.locator.Register(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId, &host_.sink);
  ASSERT_TRUE(Deliver(7, 1, message_));
  EXPECT_EQ(host_.sink.message_count(), 1u);
  // The count is cumulative: 1 failed probe earlier plus 2 requests for this delivery make 3. The
  // three deliveries that follow add one each, giving 6.
  EXPECT_EQ(SinkRequests(), 3u) << "a probe, then the sink itself";

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Deliver(7, 1, message_));
  }
  EXPECT_EQ(host_.sink.message_count(), 4u);
  EXPECT_EQ(SinkRequests(), 6u) << "one request per message once found";
  EXPECT_EQ(host_.sink.references(), 0);
}

TEST_F(ForwardingTest, ASinkThatGoesAwayEndsAtTheCallback) {
  // This first delivery lets the bridge find the sink, so the failure set up next hits a lookup
  // that has already worked once.
  ASSERT_TRUE(Deliver(7, 1, message_));
  ASSERT_EQ(host_.sink.message_count(), 1u);
  // Gone, but the failing lookup still leaves a reference that must be given back.
  host_.locator.FailService(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId,
                            ulk::ResultFailed, true);
  // The delivery still succeeds for the kernel: the failed lookup costs only this message.
  ASSERT_TRUE(Deliver(7, 1, message_));
  EXPECT_EQ(host_.sink.message_count(), 1u);
  EXPECT_EQ(host_.sink.references(), 0);
  EXPECT_TRUE(LockIsFree());
}

// Where the exception can reach the module, it ends at the callback; on 32-bit Windows it
// cannot, and the process ends in the C++ run time's terminate.
using ForwardingDeathTest = ForwardingTest;

TEST_F(ForwardingDeathTest, AnExceptionFromTheSinkEndsAtTheCallbackWhereItReachesTheModule) {
  sim::ThrowingSink sink;
  host_.locator.Register(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId, &sink);
  if (!sim::HostExceptionsReachTheModule) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Deliver(7, 1, message_), "terminate called after throwing .*runtime_error");
    return;
  }
  ASSERT_TRUE(Deliver(7, 1, message_));
  ASSERT_TRUE(Deliver(7, 1, message_));
  EXPECT_EQ(sink.calls.load(), 2);
  EXPECT_EQ(sink.references(), 0);
  EXPECT_TRUE(LockIsFree());
}

}  // namespace
