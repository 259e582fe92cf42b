// Subscribe calls that overlap on one bridge: the later one is refused with ResultFailed
// and changes nothing, whether it runs on another host thread or nested in the first
// through a sink's OnMessage; a Subscribe from inside OnMessage that overlaps nothing
// works. Nothing is left registered after the last Release.
#include "sim/kernel/kernel_threads.h"
#include "tests/support/bridge_fixture.h"
#include "tests/support/memory_checker.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace kd {
void PrintTo(const MessageKey& key, std::ostream* out) {
  *out << "(" << key.message_class << "," << key.message_id << ")";
}
}  // namespace kd

namespace {

using sim::Operation;

constexpr std::uint32_t SubscribedClass = 7;

class OverlappingSubscribeTest : public test_support::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    bridge_ = CreateBridge();
    ASSERT_NE(bridge_, nullptr);
    ASSERT_EQ(Subscribe(bridge_, {{SubscribedClass, 1}}), ulk::ResultOk);
    receiver_ = kernel_.last_receiver();
  }

  /// Which of `keys` reach the sink when each is delivered once, in order, on this
  /// thread. Replaces the sink's handler.
  std::vector<kd::MessageKey> Forwarded(const std::vector<kd::MessageKey>& keys) {
    std::vector<kd::MessageKey> forwarded;
    host_.sink.SetHandler(
        [&forwarded](const kd::MessageKey& key, ulk::IStorage*) { forwarded.push_back(key); });
    for (const kd::MessageKey& key : keys) {
      kernel_.DeliverStructure(receiver_, key.message_class, key.message_id, message_.payload());
    }
    host_.sink.SetHandler(nullptr);
    return forwarded;
  }

  kd::IQuiranService* bridge_ = nullptr;
  quiran::KernelObject* receiver_ = nullptr;
  sim::StructureBuilder message_{100, 16};
};

/// Gives a receiver a table whose AddMessageHandler, once the kernel has registered the
/// class, delivers one message on the calling thread, as a kernel may do before it
/// returns. Puts the kernel's table back on destruction.
class DeliveryDuringRegistration {
 public:
  DeliveryDuringRegistration(sim::Kernel& kernel, quiran::KernelObject* receiver,
                             kd::MessageKey key, const sim::StructureBuilder& message)
      : kernel_(kernel),
        receiver_(receiver),
        original_(receiver->table),
        table_(*receiver->table),
        key_(key),
        message_(message) {
    active_ = this;
    table_.AddMessageHandler = &AddMessageHandler;
    receiver_->table = &table_;
  }
  ~DeliveryDuringRegistration() {
    receiver_->table = original_;
    active_ = nullptr;
  }
  DeliveryDuringRegistration(const DeliveryDuringRegistration&) = delete;
  DeliveryDuringRegistration& operator=(const DeliveryDuringRegistration&) = delete;

  bool delivered() const { return delivered_; }

 private:
  static std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self,
                                                 std::uint32_t message_class, std::uint32_t a,
                                                 quiran::KernelObject* root, std::uint32_t b,
                                                 std::uint32_t c, std::uint32_t d,
                                                 std::uint32_t e) {
    DeliveryDuringRegistration& hook = *active_;
    const std::int32_t result =
        hook.original_->AddMessageHandler(self, message_class, a, root, b, c, d, e);
    if (!hook.attempted_) {
      hook.attempted_ = true;
      hook.delivered_ = hook.kernel_.DeliverStructure(
          self, hook.key_.message_class, hook.key_.message_id, hook.message_.payload());
    }
    return result;
  }

  static DeliveryDuringRegistration* active_;
  sim::Kernel& kernel_;
  quiran::KernelObject* const receiver_;
  const quiran::KernelObjectTable* const original_;
  quiran::KernelObjectTable table_;
  const kd::MessageKey key_;
  const sim::StructureBuilder& message_;
  bool attempted_ = false;
  bool delivered_ = false;
};

DeliveryDuringRegistration* DeliveryDuringRegistration::active_ = nullptr;

TEST_F(OverlappingSubscribeTest, ASubscribeFromInsideOnMessageThatOverlapsNothingWorks) {
  ulk::Result nested = ulk::ResultFailed;
  host_.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage*) {
    if (key.message_class == SubscribedClass) {
      const kd::MessageKey added{8, 1};
      nested = bridge_->Subscribe(1, &added);
    }
  });
  EXPECT_TRUE(Deliver(SubscribedClass, 1, message_));
  host_.sink.SetHandler(nullptr);
  EXPECT_EQ(nested, ulk::ResultOk);
  EXPECT_TRUE(kernel_.state(receiver_).HasHandler(8));
  EXPECT_EQ(Forwarded({{8, 1}}), (std::vector<kd::MessageKey>{{8, 1}}));
}

TEST_F(OverlappingSubscribeTest, ASubscribeNestedInAnotherIsRefusedAndChangesNothing) {
  ulk::Result nested = ulk::ResultOk;
  host_.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) {
    const kd::MessageKey refused{9, 1};
    nested = bridge_->Subscribe(1, &refused);
  });
  {
    const DeliveryDuringRegistration hook(kernel_, receiver_, {SubscribedClass, 1}, message_);
    EXPECT_EQ(Subscribe(bridge_, {{8, 1}}), ulk::ResultOk);
    EXPECT_TRUE(hook.delivered());
  }
  host_.sink.SetHandler(nullptr);
  EXPECT_EQ(nested, ulk::ResultFailed);
  EXPECT_EQ(kernel_.state(receiver_).handlers(), (std::vector<std::uint32_t>{SubscribedClass, 8}));
  EXPECT_EQ(kernel_.Count(Operation::AddMessageHandler), 2u) << "(7) at SetUp and (8)";

  // (9, 1) was never recorded: once class 9 has a handler for another id, it is dropped.
  ASSERT_EQ(Subscribe(bridge_, {{9, 2}}), ulk::ResultOk);
  EXPECT_EQ(Forwarded({{9, 1}, {9, 2}, {8, 1}}), (std::vector<kd::MessageKey>{{9, 2}, {8, 1}}));
}

constexpr unsigned Threads = 2;

/// What thread `thread` subscribes in `round`: a class of its own, and an id of a class
/// that the other thread subscribes in the same round.
std::vector<kd::MessageKey> KeysOf(unsigned thread, std::uint32_t round) {
  constexpr std::uint32_t OwnClassBase[Threads] = {1000, 100000};
  constexpr std::uint32_t SharedClassBase = 200000;
  return {{OwnClassBase[thread] + round, 1}, {SharedClassBase + round, thread + 1}};
}

// Two host threads subscribe at once, over and over, classes of their own and a class
// that both subscribe in the same round. Every call reports success or a refusal; what
// the bridge ends up with is exactly what the successful calls subscribed: their keys
// forwarded, no other key, one handler per class, all of them removed by the Release.
TEST_F(OverlappingSubscribeTest, TwoThreadsSubscribingAtOnceChangeOnlyWhatSucceeded) {
  const unsigned Rounds = test_support::RunCount(2000, 200);
  kernel_.set_recording(false);  // counted only

  std::vector<std::vector<ulk::Result>> results(Threads, std::vector<ulk::Result>(Rounds));
  sim::KernelThreads hosts(Threads, [&](unsigned thread) {
    for (std::uint32_t round = 0; round < Rounds; ++round) {
      results[thread][round] = Subscribe(bridge_, KeysOf(thread, round));
    }
  });
  hosts.Join();

  std::set<std::pair<std::uint32_t, std::uint32_t>> expected_keys{{SubscribedClass, 1}};
  std::set<std::uint32_t> expected_classes{SubscribedClass};
  std::vector<kd::MessageKey> every_key{{SubscribedClass, 1}};
  std::map<ulk::Result, unsigned> outcomes;
  for (unsigned thread = 0; thread < Threads; ++thread) {
    for (std::uint32_t round = 0; round < Rounds; ++round) {
      const ulk::Result result = results[thread][round];
      ++outcomes[result];
      for (const kd::MessageKey& key : KeysOf(thread, round)) {
        every_key.push_back(key);
        if (result == ulk::ResultOk) {
          expected_keys.insert({key.message_class, key.message_id});
          expected_classes.insert(key.message_class);
        }
      }
    }
  }
  for (const auto& [result, count] : outcomes) {
    EXPECT_TRUE(result == ulk::ResultOk || result == ulk::ResultFailed)
        << count << " calls returned " << result;
  }
  RecordProperty("refused", static_cast<int>(outcomes[ulk::ResultFailed]));

  const sim::KernelObjectState& state = kernel_.state(receiver_);
  const std::vector<std::uint32_t> handlers = state.handlers();
  EXPECT_EQ(std::set<std::uint32_t>(handlers.begin(), handlers.end()), expected_classes);
  EXPECT_EQ(kernel_.Count(Operation::AddMessageHandler), expected_classes.size())
      << "each class registered once, never refused";

  std::set<std::pair<std::uint32_t, std::uint32_t>> forwarded;
  for (const kd::MessageKey& key : Forwarded(every_key)) {
    EXPECT_TRUE(forwarded.insert({key.message_class, key.message_id}).second)
        << "(" << key.message_class << "," << key.message_id << ") forwarded twice";
  }
  EXPECT_EQ(forwarded, expected_keys);

  EXPECT_EQ(ReleaseBridge(bridge_), 0);
  EXPECT_TRUE(state.handlers().empty());
  EXPECT_EQ(kernel_.Count(Operation::RemoveMessageHandler), expected_classes.size());
  EXPECT_TRUE(state.closed());
}

}  // namespace
