// Kernel threads forwarding at once through the shipped module: every message reaches the
// sink exactly once and in its thread's order, OnMessage never overlaps on one bridge,
// Subscribe from a host thread is serialised with forwarding, several bridges keep to
// their own sinks, and a bridge released once the threads have stopped lets go of
// everything. Each message carries its identity: the thread in its id, a sequence number
// in a field that the sink reads through the view.
#include "sim/kernel/kernel_threads.h"
#include "tests/support/bridge_fixture.h"
#include "tests/support/memory_checker.h"
#include "tests/support/stress_support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned KernelThreadCount = 8;
// Must divide by 100 whichever count RunCount picks, because the first test sends whole groups of
// 100 and sizes its tally by this number. The other tests use a half or a quarter of it.
const unsigned MessagesPerThread = test_support::RunCount(20000, 1000);

/// The class of the messages that every thread numbers.
constexpr std::uint32_t NumberedClass = 20;
/// Classes that the host subscribes while the threads run, one key each.
constexpr std::uint32_t FirstLateClass = 1000;
// Gives classes 1000 to 1099, clear of the numbered classes from 20 upwards, so the sink can tell
// the two sorts apart by class alone.
constexpr std::uint32_t LateClassCount = 100;

class ConcurrencyStressTest : public test_support::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be checked here before kernel_ is used.
    if (HasFatalFailure()) {
      return;
    }
    // Long runs would otherwise keep every call in memory.
    kernel_.set_recording(false);
    // This switch is a free function rather than a setting of kernel_, so it does not go away with
    // the fixture. TearDown turns it back on for tests that run later.
    sim::SetTextCallRecording(false);
    stress::RegisterMessageTypes(kernel_);
  }

  void TearDown() override {
    BridgeFixture::TearDown();
    sim::SetTextCallRecording(true);
  }

  /// The message's "seq" field read through the view, or -1.
  static std::int32_t ReadSequence(ulk::IStorage* storage) {
    sim::HostVariant value;
    // A failed read and a field of another kind both give -1. Tally::Record counts a negative
    // sequence as a stray, so an unreadable message fails the test rather than passing as number
    // 0.
    if (storage->GetValue(ULK_WIDE("seq"), value.get()) != ulk::ResultOk ||
        value->kind() != ulk::Int32Kind) {
      return -1;
    }
    return value->int32_value();
  }
};

/// What one sink saw of numbered messages: how often each (lane, sequence) arrived and
/// whether each lane's numbers came in order.
class Tally {
 public:
  // The counts start at zero and each lane's last number at -1, so that a first sequence of 0
  // already counts as a step forward. Both vectors get their final size here, since atomics cannot
  // be moved.
  Tally(unsigned lanes, unsigned per_lane)
      : per_lane_(per_lane), counts_(lanes * per_lane), last_(lanes) {
    for (auto& last : last_) {
      last = -1;
    }
  }

  // Called from sink handlers on the delivering threads, hence the atomics. Callers pass
  // message_id - 1 as the lane; an id of 0 wraps to a huge unsigned value and is caught by the
  // lane check, as is an id beyond the last lane.
  void Record(unsigned lane, std::int32_t sequence) {
    if (lane >= last_.size() || sequence < 0 || static_cast<unsigned>(sequence) >= per_lane_) {
      ++strays_;
      return;
    }
    // One flat array holds all lanes: with 1000 numbers per lane, lane 2 and sequence 5 land in
    // slot 2005.
    ++counts_[lane * per_lane_ + static_cast<unsigned>(sequence)];
    // exchange stores the new number and returns the one before it, which must be strictly
    // smaller. After 5, a 3 or a second 5 is counted here. A gap is not: 5 followed by 8 is in
    // order, and the missing 6 and 7 show up in NotExactlyOnce instead.
    if (last_[lane].exchange(sequence) >= sequence) {
      ++out_of_order_;
    }
  }
  void Stray() { ++strays_; }

  /// Numbers that did not arrive exactly once.
  unsigned NotExactlyOnce() const {
    unsigned wrong = 0;
    // A number that never came and one that came twice each add one. The loads are separate, so
    // the total means something only once the delivering threads have finished.
    for (const auto& count : counts_) {
      wrong += count.load() != 1 ? 1u : 0u;
    }
    return wrong;
  }
  unsigned out_of_order() const { return out_of_order_.load(); }
  unsigned strays() const { return strays_.load(); }

 private:
  const unsigned per_lane_;
  std::vector<std::atomic<std::uint32_t>> counts_;
  std::vector<std::atomic<std::int32_t>> last_;
  std::atomic<unsigned> out_of_order_{0};
  std::atomic<unsigned> strays_{0};
};

TEST_F(ConcurrencyStressTest, EightThreadsDeliverEachMessageOnceWhileTheHostSubscribes) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  std::vector<kd::MessageKey> numbered;
  for (unsigned thread = 0; thread < KernelThreadCount; ++thread) {
    // Ids start at 1, one for each thread, so the sink gets the thread back as id - 1.
    numbered.push_back({NumberedClass, thread + 1});
  }
  ASSERT_EQ(Subscribe(bridge, numbered), ulk::ResultOk);
  quiran::KernelObject* receiver = kernel_.last_receiver();

  Tally tally(KernelThreadCount, MessagesPerThread);
  std::atomic<unsigned> forwarded{0};
  std::atomic<unsigned> late_forwarded{0};
  // Runs on the delivering threads and refers to locals of this test, so it is removed again
  // before the test ends.
  host_.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage* storage) {
    const std::int32_t sequence = ReadSequence(storage);
    if (key.message_class == NumberedClass) {
      tally.Record(key.message_id - 1, sequence);
    } else if (key.message_class >= FirstLateClass &&
               key.message_class < FirstLateClass + LateClassCount && key.message_id == 1 &&
               sequence == 0) {
      ++late_forwarded;
    } else {
      tally.Stray();
    }
    // Counted last and for every message, stray or not. The host thread paces itself by this
    // number, and at the end it must equal what the kernel says it delivered.
    ++forwarded;
  });

  // Each thread's own message, renumbered before each delivery on that thread.
  std::vector<sim::StructureBuilder> messages;
  for (unsigned thread = 0; thread < KernelThreadCount; ++thread) {
    messages.push_back(stress::BuildMessage());
  }
  // Never changed after this, so all threads can send its payload at the same time. Its sequence
  // of 0 is what the sink expects of a late message.
  sim::StructureBuilder late_message = stress::BuildMessage(0);

  // The host subscribes one late class at a time, and one more numbered id that no thread
  // sends, spread over the whole run.
  const unsigned Numbered = KernelThreadCount * MessagesPerThread;
  std::atomic<unsigned> failed_subscribes{0};
  std::atomic<bool> deliveries_done{false};
  std::thread host_thread([&] {
    for (std::uint32_t i = 0; i < LateClassCount; ++i) {
      // With 8 x 20000 messages the step is 160000 / 102 = 1568, so the last of the 100
      // subscriptions waits for 156800 and still falls inside the run. deliveries_done ends the
      // wait if fewer messages than that arrive; without it the join below could hang.
      while (forwarded.load() < (i + 1) * (Numbered / (LateClassCount + 2)) &&
             !deliveries_done.load()) {
        std::this_thread::yield();
      }
      // The first key brings a new class, the second only a new id for a class that already has
      // its handler. Threads send ids 1 to 8, so a message with an id from 1000 up would be
      // tallied as a stray.
      const kd::MessageKey keys[] = {{FirstLateClass + i, 1}, {NumberedClass, 1000 + i}};
      if (bridge->Subscribe(2, keys) != ulk::ResultOk) {
        ++failed_subscribes;
      }
    }
  });

  // After every 100 numbered messages a thread sends one of a late class: the kernel
  // delivers it once that class is registered, and the bridge must then forward it.
  constexpr unsigned Group = 101;
  // 20000 numbered messages make 200 groups, so each thread sends 200 x 101 = 20200 messages in
  // all.
  const unsigned Groups = MessagesPerThread / (Group - 1);
  ASSERT_EQ(Groups * (Group - 1), MessagesPerThread) << "whole groups";
  const std::size_t delivered = kernel_.DeliverFromThreads(
      receiver, KernelThreadCount, Groups * Group, [&](unsigned thread, unsigned index) {
        // Index 205 is group 2, slot 3, and carries sequence 2 x 100 + 3 = 203. Index 201 is group
        // 1, slot 100, and becomes the late message of class 1001. Leaving the late slots out of
        // the numbering keeps each lane's sequence free of gaps.
        const unsigned group = index / Group;
        const unsigned slot = index % Group;
        if (slot == Group - 1) {
          return sim::KernelMessage{FirstLateClass + group % LateClassCount, 1,
                                    late_message.payload()};
        }
        // Writes into the builder whose payload the thread sent last time, which is why each
        // thread needs its own.
        messages[thread].SetInt32(stress::SequenceOffset,
                                  static_cast<std::int32_t>(group * (Group - 1) + slot));
        return sim::KernelMessage{NumberedClass, thread + 1, messages[thread].payload()};
      });
  // Set before the join, so that a host thread still waiting for its next threshold goes on with
  // its remaining subscriptions.
  deliveries_done = true;
  host_thread.join();

  EXPECT_EQ(failed_subscribes.load(), 0u);
  EXPECT_EQ(tally.NotExactlyOnce(), 0u);
  EXPECT_EQ(tally.out_of_order(), 0u);
  EXPECT_EQ(tally.strays(), 0u);
  // A late message that the kernel delivered has its class registered, so its key was
  // subscribed before: every one of them reached the sink.
  EXPECT_EQ(delivered, std::size_t{Numbered} + late_forwarded.load());
  EXPECT_EQ(forwarded.load(), delivered);
  EXPECT_EQ(host_.sink.message_count(), delivered);
  EXPECT_EQ(host_.sink.overlapping_calls(), 0u);
  EXPECT_EQ(host_.sink.max_concurrent_calls(), 1u);
  EXPECT_EQ(host_.sink.references(), 0);

  // Kept as a reference and read again after the release, to see the same receiver closed and
  // without handlers.
  const sim::KernelObjectState& state = kernel_.state(receiver);
  EXPECT_EQ(state.callbacks_in_progress(), 0u);
  // One handler for each class, not for each key: the numbered class plus 100 late ones. The 100
  // extra numbered ids add none.
  EXPECT_EQ(state.handlers().size(), 1u + LateClassCount);
  const unsigned late_before = late_forwarded.load();
  // A short run of 1000 messages has only ten groups and so sends classes 1000 to 1009 alone. This
  // pass shows that every late subscription works, whatever the threads happened to hit.
  for (std::uint32_t i = 0; i < LateClassCount; ++i) {
    EXPECT_TRUE(Deliver(FirstLateClass + i, 1, late_message)) << FirstLateClass + i;
  }
  EXPECT_EQ(late_forwarded.load() - late_before, LateClassCount);

  // Released with no delivery in progress: the receiver is closed and refuses more.
  EXPECT_EQ(ReleaseBridge(bridge), 0);
  EXPECT_TRUE(state.closed());
  EXPECT_TRUE(state.handlers().empty());
  const std::size_t forwarded_before = host_.sink.message_count();
  EXPECT_EQ(kernel_.DeliverFromThreads(
                receiver, KernelThreadCount, 10,
                [&](unsigned thread, unsigned) {
                  return sim::KernelMessage{NumberedClass, thread + 1, messages[thread].payload()};
                }),
            0u);
  EXPECT_EQ(host_.sink.message_count(), forwarded_before);
  // The handler refers to locals of this test, while host_ belongs to the fixture and outlives
  // them.
  host_.sink.SetHandler(nullptr);
}

TEST_F(ConcurrencyStressTest, FourBridgesForwardInParallelEachToItsOwnSink) {
  constexpr unsigned Bridges = 4;
  constexpr unsigned LanesPerBridge = KernelThreadCount / Bridges;
  const unsigned PerThread = MessagesPerThread / 2;
  // The tally sits behind a pointer because its atomics and const member rule out moving it, and
  // because the sink's handler keeps its address. The bridge is a plain pointer, released by hand
  // at the end of the test.
  struct Lane {
    std::unique_ptr<sim::Host> host;
    kd::IQuiranService* bridge = nullptr;
    quiran::KernelObject* receiver = nullptr;
    std::unique_ptr<Tally> tally;
  };
  std::vector<Lane> lanes(Bridges);
  for (unsigned b = 0; b < Bridges; ++b) {
    Lane& lane = lanes[b];
    lane.host = std::make_unique<sim::Host>(kernel_);
    lane.tally = std::make_unique<Tally>(LanesPerBridge, PerThread);
    void* out = test_support::Poison<void>();
    ASSERT_EQ(factory_->CreateInstance(lane.host->services(), kd::IQuiranServiceInterfaceId, &out),
              ulk::ResultOk);
    lane.bridge = static_cast<kd::IQuiranService*>(out);
    // Read before the next bridge is created, because last_receiver then moves on to that one.
    lane.receiver = kernel_.last_receiver();
    // A class of its own for each bridge, 20 to 23, lets a sink recognise a message meant for
    // another bridge and count it as a stray.
    const std::uint32_t message_class = NumberedClass + b;
    std::vector<kd::MessageKey> keys;
    for (unsigned l = 0; l < LanesPerBridge; ++l) {
      keys.push_back({message_class, l + 1});
    }
    ASSERT_EQ(Subscribe(lane.bridge, keys), ulk::ResultOk);
    Tally* tally = lane.tally.get();
    lane.host->sink.SetHandler(
        [tally, message_class](const kd::MessageKey& key, ulk::IStorage* storage) {
          if (key.message_class != message_class) {
            tally->Stray();
            return;
          }
          tally->Record(key.message_id - 1, ReadSequence(storage));
        });
  }

  std::vector<sim::StructureBuilder> messages;
  for (unsigned thread = 0; thread < KernelThreadCount; ++thread) {
    messages.push_back(stress::BuildMessage());
  }
  std::atomic<unsigned> refused{0};
  // Thread t serves bridge t % 4 as its lane t / 4.
  sim::KernelThreads threads(KernelThreadCount, [&](unsigned thread) {
    // Thread 5 serves bridge 1 with id 2, so its messages have class 21 and are tallied in lane 1.
    // Two threads share each bridge, which makes calls compete within a bridge as well as between
    // bridges.
    const unsigned b = thread % Bridges;
    const std::uint32_t id = thread / Bridges + 1;
    for (unsigned i = 0; i < PerThread; ++i) {
      messages[thread].SetInt32(stress::SequenceOffset, static_cast<std::int32_t>(i));
      // Starts at -1 so that a delivery which leaves the result unwritten counts as refused too.
      std::int32_t result = -1;
      if (!kernel_.DeliverStructure(lanes[b].receiver, NumberedClass + b, id,
                                    messages[thread].payload(), &result) ||
          result != 0) {
        ++refused;
      }
    }
  });
  threads.Join();

  EXPECT_EQ(refused.load(), 0u);
  for (unsigned b = 0; b < Bridges; ++b) {
    Lane& lane = lanes[b];
    SCOPED_TRACE("bridge " + std::to_string(b));
    EXPECT_EQ(lane.tally->NotExactlyOnce(), 0u);
    EXPECT_EQ(lane.tally->out_of_order(), 0u);
    EXPECT_EQ(lane.tally->strays(), 0u);
    EXPECT_EQ(lane.host->sink.message_count(), std::size_t{LanesPerBridge} * PerThread);
    EXPECT_EQ(lane.host->sink.overlapping_calls(), 0u);
    EXPECT_EQ(lane.host->sink.max_concurrent_calls(), 1u);
    EXPECT_EQ(kernel_.state(lane.receiver).callbacks_in_progress(), 0u);
    // The reference from CreateInstance is the only one the test holds, so this must return 0. It
    // has to come before the host's references and blocks are checked, as those are expected to be
    // gone only with the bridge.
    EXPECT_EQ(lane.bridge->Release(), 0);
    EXPECT_TRUE(kernel_.state(lane.receiver).closed());
    lane.host->sink.SetHandler(nullptr);
    EXPECT_EQ(lane.host->references(), 0) << lane.host->HeldReferences();
    EXPECT_EQ(lane.host->allocator.live_blocks(), 0u) << lane.host->allocator.Leaks();
  }
}

TEST_F(ConcurrencyStressTest, SubscribeWaitsForTheMessageBeingForwarded) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  ASSERT_EQ(Subscribe(bridge, {{NumberedClass, 1}}), ulk::ResultOk);
  quiran::KernelObject* receiver = kernel_.last_receiver();
  const sim::StructureBuilder message = stress::BuildMessage();

  constexpr std::uint32_t Rounds = 10;
  std::atomic<bool> in_handler{false};
  std::atomic<bool> subscribing{false};
  std::atomic<bool> handler_done{false};
  std::atomic<bool> delivery_returned{false};
  // Holds the delivery open inside OnMessage until the test thread is about to call Subscribe, so
  // that the two are sure to meet in every round.
  host_.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) {
    in_handler = true;
    while (!subscribing.load()) {
      std::this_thread::yield();
    }
    // Time for a Subscribe that does not wait for the lock to get through first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handler_done = true;
  });
  for (std::uint32_t round = 0; round < Rounds; ++round) {
    // The flags can be reset without a race, since the previous round joined its kernel thread and
    // no delivery is under way.
    in_handler = false;
    subscribing = false;
    handler_done = false;
    delivery_returned = false;
    sim::KernelThreads kernel_thread(1, [&](unsigned) {
      EXPECT_TRUE(kernel_.DeliverStructure(receiver, NumberedClass, 1, message.payload()));
      delivery_returned = true;
    });
    // Waiting for delivery_returned as well keeps the test from hanging when the message never
    // gets to the sink; the assertion below then reports it.
    while (!in_handler.load() && !delivery_returned.load()) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(in_handler.load()) << "the message never reached the sink";
    // Must come before Subscribe. In the other order Subscribe would wait for the handler while
    // the handler waits for this flag, and neither would move.
    subscribing = true;
    // A new class in each round, 21 to 30, so every Subscribe has a handler to add; the count
    // after the loop relies on that.
    const kd::MessageKey key{NumberedClass + 1 + round, 1};
    EXPECT_EQ(bridge->Subscribe(1, &key), ulk::ResultOk);
    // The flag is the handler's last statement, so finding it still false here means that
    // Subscribe returned while the handler was running.
    EXPECT_TRUE(handler_done.load()) << "Subscribe got the lock while OnMessage ran";
    kernel_thread.Join();
  }
  host_.sink.SetHandler(nullptr);
  EXPECT_EQ(host_.sink.message_count(), Rounds);
  EXPECT_EQ(kernel_.state(receiver).handlers().size(), 1u + Rounds);
}

TEST_F(ConcurrencyStressTest, BridgesComeAndGoWhileAnotherForwards) {
  constexpr unsigned Threads = KernelThreadCount / 2;
  const unsigned PerThread = MessagesPerThread / 4;
  const unsigned Generations = test_support::RunCount(100, 20);
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  std::vector<kd::MessageKey> keys;
  for (unsigned thread = 0; thread < Threads; ++thread) {
    keys.push_back({NumberedClass, thread + 1});
  }
  ASSERT_EQ(Subscribe(bridge, keys), ulk::ResultOk);
  // Has to be read before the host thread starts, because each bridge created there changes what
  // last_receiver returns.
  quiran::KernelObject* receiver = kernel_.last_receiver();
  Tally tally(Threads, PerThread);
  // The class is not checked, yet a message of the other host would still show: its sequence 7
  // would be a second 7 in lane 0 and fail the exactly-once check.
  host_.sink.SetHandler([&tally](const kd::MessageKey& key, ulk::IStorage* storage) {
    tally.Record(key.message_id - 1, ReadSequence(storage));
  });

  // Each generation: a bridge of another host is created, receives one message, and goes.
  sim::Host churn_host(kernel_);
  std::atomic<unsigned> churn_read_back{0};
  churn_host.sink.SetHandler([&churn_read_back](const kd::MessageKey&, ulk::IStorage* storage) {
    if (ReadSequence(storage) == 7) {
      ++churn_read_back;
    }
  });
  const sim::StructureBuilder churn_message = stress::BuildMessage(7);
  std::atomic<unsigned> churn_faults{0};
  std::thread host_thread([&] {
    for (unsigned generation = 0; generation < Generations; ++generation) {
      void* out = nullptr;
      if (factory_->CreateInstance(churn_host.services(), kd::IQuiranServiceInterfaceId, &out) !=
              ulk::ResultOk ||
          out == nullptr) {
        ++churn_faults;
        continue;
      }
      auto* churn = static_cast<kd::IQuiranService*>(out);
      quiran::KernelObject* churn_receiver = kernel_.last_receiver();
      const kd::MessageKey key{NumberedClass + 1, 1};
      // The steps run from left to right and stop at the first failure, so a generation adds at
      // most one fault. The reference check comes last because it holds only after Release.
      if (churn->Subscribe(1, &key) != ulk::ResultOk ||
          !kernel_.DeliverStructure(churn_receiver, key.message_class, key.message_id,
                                    churn_message.payload()) ||
          churn->Release() != 0 || churn_host.references() != 0) {
        ++churn_faults;
      }
    }
  });

  std::vector<sim::StructureBuilder> messages;
  for (unsigned thread = 0; thread < Threads; ++thread) {
    messages.push_back(stress::BuildMessage());
  }
  const std::size_t delivered = kernel_.DeliverFromThreads(
      receiver, Threads, PerThread, [&](unsigned thread, unsigned index) {
        messages[thread].SetInt32(stress::SequenceOffset, static_cast<std::int32_t>(index));
        return sim::KernelMessage{NumberedClass, thread + 1, messages[thread].payload()};
      });
  // Everything the host thread counts is read only after this join, and its handler is removed
  // only then as well.
  host_thread.join();
  churn_host.sink.SetHandler(nullptr);

  EXPECT_EQ(churn_faults.load(), 0u);
  // Each generation sends one message, so this equals the number of generations only if every one
  // was forwarded with its field still reading 7.
  EXPECT_EQ(churn_read_back.load(), Generations);
  EXPECT_EQ(churn_host.sink.message_count(), Generations);
  EXPECT_EQ(churn_host.references(), 0) << churn_host.HeldReferences();
  EXPECT_EQ(churn_host.allocator.live_blocks(), 0u);
  EXPECT_EQ(delivered, std::size_t{Threads} * PerThread);
  EXPECT_EQ(tally.NotExactlyOnce(), 0u);
  EXPECT_EQ(tally.out_of_order(), 0u);
  EXPECT_EQ(tally.strays(), 0u);
  EXPECT_EQ(host_.sink.overlapping_calls(), 0u);
  // The result is 1 while a bridge lives and 0 once none is left. The short-lived bridges are gone
  // by now, so only the first one can account for the 1.
  EXPECT_EQ(CanUnload(), 1) << "the first bridge is still alive";
  EXPECT_EQ(ReleaseBridge(bridge), 0);
  EXPECT_EQ(CanUnload(), 0);
  host_.sink.SetHandler(nullptr);
}

}  // namespace
