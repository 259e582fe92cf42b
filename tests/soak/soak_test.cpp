// The module under churn: eight kernel threads publish numbered messages over 50 classes
// and their ids while a host thread keeps subscribing more keys and switches the sink
// service on late, off for a while and on again, and a second bridge, with a host of its
// own, is created and released over and over. Some payloads are no structures.
//
// Every delivery is checked on its own thread against what the host granted during it:
// a message reaches the sink exactly when the last sink request of its forwarding was
// granted, at most once, and the sink reads that very message. At the end nothing is
// left: no host block, process-heap block, operator new block, kernel text buffer or
// reference, and the module can unload.
//
// The CI form runs the figures that the lane's build gives (ULK_SOAK_CI_MESSAGES); with
// ULK_SOAK=long it runs 200,000 messages a round for ULK_SOAK_ROUNDS rounds (default 5)
// and prints the live counts and the process's resident memory after each round.
#include "sim/kernel/kernel_threads.h"
#include "tests/soak/soak_host.h"
#include "tests/soak/soak_message.h"
#include "tests/support/stress_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef ULK_SOAK_CI_MESSAGES
#define ULK_SOAK_CI_MESSAGES 200000
#endif

namespace {

constexpr unsigned Threads = 8;
static_assert(Threads == soak::SoakSink::Lanes, "the sink checks the order of every lane");
constexpr std::uint32_t Classes = 50;
constexpr std::uint32_t Ids = 8;
/// Classes above this one are never subscribed: the kernel has no handler for them.
constexpr std::uint32_t LastSubscribedClass = 45;
/// Ids above this one are never subscribed: their class has a handler, the key is not in
/// the bridge's set.
constexpr std::uint32_t LastSubscribedId = 6;
/// Keys subscribed before the threads start; the rest follow while they run.
constexpr unsigned EarlyKeys = 30;
/// The second bridge subscribes every id of these classes.
constexpr std::uint32_t SecondBridgeClasses = 10;
/// Times the second bridge is created over one round, when the threads let it: each life
/// lasts while this share of the messages goes out.
constexpr unsigned Generations = 300;
/// Lives that a round has at least: at 90% of their messages the threads wait for them.
constexpr unsigned MinGenerations = 20;

struct Figures {
  unsigned messages;  ///< all threads together, per round
  unsigned rounds;
  bool long_form;
};

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return fallback;
  }
  const long parsed = std::strtol(value, nullptr, 10);
  return parsed > 0 ? static_cast<unsigned>(parsed) : fallback;
}

Figures ChosenFigures() {
  const char* form = std::getenv("ULK_SOAK");
  if (form != nullptr && std::strcmp(form, "long") == 0) {
    return {200000, EnvNumber("ULK_SOAK_ROUNDS", 5), true};
  }
  // A memory checker runs the program some 30 times slower: the same checks, fewer messages.
  const char* checker = std::getenv("ULK_UNDER_MEMCHECK");
  if (checker != nullptr && *checker != '\0' && std::strcmp(checker, "0") != 0) {
    return {8000, 1, false};
  }
  return {ULK_SOAK_CI_MESSAGES, 1, false};
}

/// Where each key of the main bridge stands: 0 never subscribed, 1 Subscribe called,
/// 2 Subscribe returned success. The sink's key check reads it from any thread.
enum KeyState : std::uint8_t { Unsubscribed, Subscribing, Subscribed };
std::array<std::atomic<std::uint8_t>, (Classes + 1) * (Ids + 1)> key_states;

std::atomic<std::uint8_t>& StateOf(std::uint32_t message_class, std::uint32_t message_id) {
  return key_states[message_class * (Ids + 1) + message_id];
}

bool MainBridgeSubscribed(std::uint32_t message_class, std::uint32_t message_id) {
  return message_class <= Classes && message_id <= Ids &&
         StateOf(message_class, message_id).load() != Unsubscribed;
}

bool SecondBridgeSubscribed(std::uint32_t message_class, std::uint32_t message_id) {
  return message_class >= 1 && message_class <= SecondBridgeClasses && message_id >= 1 &&
         message_id <= Ids;
}

/// What the delivering threads found, summed over all of them.
struct Outcome {
  std::atomic<std::uint32_t> delivered{0};
  /// Subscribed messages dropped because the last sink request was refused.
  std::atomic<std::uint32_t> refused{0};
  /// Deliveries whose outcome differs from what the host granted during them.
  std::atomic<std::uint32_t> mismatches{0};
  std::atomic<std::uint32_t> duplicates{0};
  std::atomic<std::uint32_t> wrong_reads{0};
  /// Messages of a key whose Subscribe had returned that never reached the sink lookup.
  std::atomic<std::uint32_t> missed_forwards{0};
  /// Payloads that are no structures but led to a sink request or call.
  std::atomic<std::uint32_t> non_structures_forwarded{0};
  std::atomic<std::uint32_t> non_structures{0};

  /// Judges one structure delivery from its record.
  void Judge(const soak::DeliveryRecord& record, bool subscribed_before) {
    const bool delivered_now = record.calls != 0;
    const bool granted = record.sink_requests != 0 && record.last_request_granted;
    if (record.calls > 1) {
      ++duplicates;
    }
    if (delivered_now != granted) {
      ++mismatches;
    }
    if (record.wrong_reads != 0) {
      ++wrong_reads;
    }
    if (subscribed_before && record.sink_requests == 0) {
      ++missed_forwards;
    }
    if (delivered_now) {
      ++delivered;
    } else if (record.sink_requests != 0) {
      ++refused;
    }
  }
};

/// The sink's presence over a round, moved on by the host thread as the messages go out.
enum Phase : unsigned { SinkMissing, SinkPresent, SinkGone, SinkBack };
/// Share of the messages (in percent) at which the host thread moves to each phase, and at
/// which every thread waits until it has: the change falls while messages flow.
constexpr unsigned PhaseStart[] = {0, 10, 50, 60};
constexpr unsigned PhaseDeadline[] = {0, 20, 55, 65};

#if defined(__linux__)
long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}
#else
long ResidentKilobytes() {
  return -1;
}
#endif

class SoakTest : public stress::TestBuildFixture {
 protected:
  void SetUp() override {
    TestBuildFixture::SetUp();
    // The kit's call records would grow with every message.
    sim::SetTextCallRecording(false);
  }
  void TearDown() override {
    sim::SetTextCallRecording(true);
    TestBuildFixture::TearDown();
  }

  kd::IQuiranService* Create(soak::SoakHost& host) {
    void* out = nullptr;
    if (factory_->CreateInstance(host.services(), kd::IQuiranServiceInterfaceId, &out) !=
        ulk::ResultOk) {
      return nullptr;
    }
    return static_cast<kd::IQuiranService*>(out);
  }

  void RunRound(const Figures& figures, unsigned round);
};

void SoakTest::RunRound(const Figures& figures, unsigned round) {
  SCOPED_TRACE("round " + std::to_string(round));
  const unsigned per_thread = figures.messages / Threads;
  const unsigned total = per_thread * Threads;
  for (auto& state : key_states) {
    state = Unsubscribed;
  }

  sim::Kernel kernel;
  kernel.set_recording(false);
  soak::RegisterMessageTypes(kernel);
  soak::SoakHost host(kernel.root());
  soak::SoakHost second_host(kernel.root());
  host.sink.set_key_check(&MainBridgeSubscribed);
  second_host.sink.set_key_check(&SecondBridgeSubscribed);
  second_host.locator.set_sink_present(true);

  kd::IQuiranService* bridge = Create(host);
  ASSERT_NE(bridge, nullptr);
  quiran::KernelObject* const receiver = kernel.last_receiver();

  // The keys in the order the host subscribes them.
  std::vector<kd::MessageKey> keys;
  for (std::uint32_t message_class = 1; message_class <= LastSubscribedClass; ++message_class) {
    for (std::uint32_t id = 1; id <= LastSubscribedId; ++id) {
      keys.push_back({message_class, id});
    }
  }
  std::mt19937 shuffle(20261223u + round);
  std::shuffle(keys.begin(), keys.end(), shuffle);
  std::atomic<std::uint32_t> failed_subscribes{0};
  auto subscribe = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      StateOf(keys[i].message_class, keys[i].message_id) = Subscribing;
    }
    const ulk::Result result =
        bridge->Subscribe(static_cast<std::uint32_t>(to - from), keys.data() + from);
    if (result != ulk::ResultOk) {
      ++failed_subscribes;
      return;
    }
    for (std::size_t i = from; i < to; ++i) {
      StateOf(keys[i].message_class, keys[i].message_id) = Subscribed;
    }
  };
  subscribe(0, EarlyKeys);

  std::atomic<unsigned> published{0};
  std::atomic<unsigned> phase{SinkMissing};
  std::atomic<unsigned> threads_done{0};
  std::atomic<quiran::KernelObject*> second_receiver{nullptr};
  Outcome outcome;
  Outcome second_outcome;

  // The host thread: subscribes the remaining keys a few at a time over the round and
  // moves the sink through its phases.
  std::thread host_thread([&] {
    std::size_t next_key = EarlyKeys;
    const unsigned batches = 120;
    const std::size_t per_batch = (keys.size() - EarlyKeys + batches - 1) / batches;
    unsigned batch = 0;
    while (threads_done.load() < Threads) {
      const unsigned progress = published.load();
      const unsigned current = phase.load();
      if (current < SinkBack && progress >= total / 100 * PhaseStart[current + 1]) {
        host.locator.set_sink_present(current + 1 != SinkGone);
        phase = current + 1;
        continue;
      }
      if (next_key < keys.size() && progress >= total / 2 / batches * batch) {
        const std::size_t to = std::min(keys.size(), next_key + per_batch);
        subscribe(next_key, to);
        next_key = to;
        ++batch;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // The churn thread: a second bridge, created, subscribed, fed for a while, released.
  std::atomic<unsigned> generations{0};
  // Threads waiting for the second bridge's lives: each life then ends at once.
  std::atomic<unsigned> waiting_for_lives{0};
  std::atomic<std::uint32_t> churn_failures{0};
  std::thread churn_thread([&] {
    std::vector<kd::MessageKey> second_keys;
    for (std::uint32_t message_class = 1; message_class <= SecondBridgeClasses; ++message_class) {
      for (std::uint32_t id = 1; id <= Ids; ++id) {
        second_keys.push_back({message_class, id});
      }
    }
    while (threads_done.load() < Threads) {
      const unsigned started_at = published.load();
      kd::IQuiranService* second = Create(second_host);
      if (second == nullptr) {
        ++churn_failures;
        break;
      }
      quiran::KernelObject* const its_receiver = kernel.last_receiver();
      if (second->Subscribe(static_cast<std::uint32_t>(second_keys.size()), second_keys.data()) !=
          ulk::ResultOk) {
        ++churn_failures;
      }
      second_receiver = its_receiver;
      while (threads_done.load() < Threads && waiting_for_lives.load() == 0 &&
             published.load() < started_at + total / Generations) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      second_receiver = nullptr;
      if (second->Release() != 0) {
        ++churn_failures;
      }
      ++generations;
    }
  });

  sim::KernelThreads publishers(Threads, [&](unsigned lane) {
    sim::StructureBuilder message = soak::BuildMessage(static_cast<std::int32_t>(lane));
    std::uint8_t plain_bytes[16] = {};
    std::minstd_rand random(lane * 7919u + round + 1u);
    soak::DeliveryRecord record;
    unsigned next_phase = SinkPresent;
    for (unsigned index = 0; index < per_thread; ++index) {
      while (next_phase <= SinkBack && index >= per_thread / 100 * PhaseDeadline[next_phase]) {
        while (phase.load() < next_phase) {
          std::this_thread::yield();
        }
        ++next_phase;
      }
      if (index == per_thread / 10 * 9) {
        ++waiting_for_lives;
        while (generations.load() < MinGenerations && churn_failures.load() == 0) {
          std::this_thread::yield();
        }
        --waiting_for_lives;
        // However the threads were scheduled, one message reaches a second bridge.
        while (lane == 0 && second_outcome.delivered.load() == 0 && churn_failures.load() == 0) {
          if (quiran::KernelObject* second = second_receiver.load()) {
            message.SetInt32(soak::SequenceOffset, -2);
            record.Reset(static_cast<std::int32_t>(lane), -2);
            soak::CurrentDelivery() = &record;
            const bool delivered = kernel.DeliverStructure(second, 1, 1, message.payload());
            soak::CurrentDelivery() = nullptr;
            second_outcome.Judge(record, delivered);
          }
          std::this_thread::yield();
        }
      }
      const std::uint32_t message_class = random() % Classes + 1;
      const std::uint32_t message_id = random() % Ids + 1;
      const auto sequence = static_cast<std::int32_t>(index);
      record.Reset(static_cast<std::int32_t>(lane), sequence);
      soak::CurrentDelivery() = &record;
      if (index % 16 == 5) {
        // No structure: a plain block, a null payload, or a structure with a real size.
        const unsigned shape = index / 16 % 3;
        void* payload = shape == 0   ? static_cast<void*>(plain_bytes)
                        : shape == 1 ? nullptr
                                     : message.payload();
        const std::uint32_t size = shape == 1   ? quiran::StructurePayloadMarker
                                   : shape == 0 ? sizeof(plain_bytes)
                                                : 0u;
        kernel.Deliver(receiver, message_class, message_id, payload, size);
        ++outcome.non_structures;
        if (record.sink_requests != 0 || record.calls != 0) {
          ++outcome.non_structures_forwarded;
        }
      } else {
        message.SetInt32(soak::SequenceOffset, sequence);
        const bool subscribed_before = StateOf(message_class, message_id).load() == Subscribed;
        kernel.DeliverStructure(receiver, message_class, message_id, message.payload());
        outcome.Judge(record, subscribed_before);
        if (index % 4 == 0) {
          if (quiran::KernelObject* second = second_receiver.load()) {
            record.Reset(static_cast<std::int32_t>(lane), sequence);
            const bool delivered =
                kernel.DeliverStructure(second, message_class, message_id, message.payload());
            second_outcome.Judge(record,
                                 delivered && SecondBridgeSubscribed(message_class, message_id));
          }
        }
      }
      soak::CurrentDelivery() = nullptr;
      ++published;
    }
    ++threads_done;
  });
  publishers.Join();
  host_thread.join();
  churn_thread.join();

  EXPECT_EQ(bridge->Release(), 0);
  EXPECT_EQ(failed_subscribes.load(), 0u);
  EXPECT_EQ(churn_failures.load(), 0u);
  EXPECT_GE(generations.load(), MinGenerations);

  for (const Outcome* checked : {&outcome, &second_outcome}) {
    SCOPED_TRACE(checked == &outcome ? "main bridge" : "second bridge");
    EXPECT_EQ(checked->mismatches.load(), 0u) << "delivered without a granted sink, or not "
                                                 "delivered with one";
    EXPECT_EQ(checked->duplicates.load(), 0u);
    EXPECT_EQ(checked->wrong_reads.load(), 0u) << "the sink read another message";
    EXPECT_EQ(checked->missed_forwards.load(), 0u);
    EXPECT_GT(checked->delivered.load(), 0u);
  }
  EXPECT_EQ(outcome.non_structures_forwarded.load(), 0u);
  EXPECT_GT(outcome.non_structures.load(), 0u);
  // Dropped while the sink was missing and while it was gone after being found.
  EXPECT_GT(outcome.refused.load(), 0u);
  EXPECT_GT(host.locator.refused_sink_requests(), 0u);
  // One probe found the sink; every other granted request carried one message.
  EXPECT_EQ(host.locator.granted_sink_requests(), outcome.delivered.load() + 1);
  EXPECT_EQ(second_host.locator.refused_sink_requests(), 0u);
  EXPECT_EQ(second_outcome.refused.load(), 0u);

  for (const soak::SoakHost* checked : {&host, &second_host}) {
    SCOPED_TRACE(checked == &host ? "main host" : "second host");
    EXPECT_EQ(checked->sink.overlapping_calls(), 0u);
    EXPECT_EQ(checked->sink.unsubscribed_keys(), 0u);
    EXPECT_EQ(checked->sink.strays(), 0u);
    EXPECT_EQ(checked->sink.failed_reads(), 0u);
    EXPECT_EQ(checked->sink.out_of_order(), 0u) << "a lane's messages came out of order";
    EXPECT_EQ(checked->references(), 0);
    EXPECT_EQ(checked->allocator.live_blocks(), 0u);
    EXPECT_EQ(checked->allocator.bad_frees(), 0);
  }
  EXPECT_EQ(host.sink.messages(), outcome.delivered.load());
  EXPECT_EQ(second_host.sink.messages(), second_outcome.delivered.load());

  const sim::TextFunctionCounts text = sim::TextCounts();
  EXPECT_EQ(text.live_buffers, 0u);
  EXPECT_EQ(text.bad_frees, 0u);
  ExpectHeapBalanced();
  EXPECT_EQ(module_seams_->new_blocks.Live(), 0);
  EXPECT_EQ(CanUnload(), ulk::ResultOk);

  if (figures.long_form) {
    std::cout << "round " << round << ": " << total << " messages, " << outcome.delivered.load()
              << " delivered, " << outcome.refused.load() << " dropped without sink, "
              << second_outcome.delivered.load() << " to the second bridge over "
              << generations.load() << " lives; peak host blocks "
              << host.allocator.peak_live_blocks() << " and "
              << second_host.allocator.peak_live_blocks() << "; resident " << ResidentKilobytes()
              << " KiB" << std::endl;
  }
}

TEST_F(SoakTest, EightThreadsPublishWhileKeysSinkAndBridgesChange) {
  const Figures figures = ChosenFigures();
  ASSERT_GE(figures.messages / Threads, 100u);
  for (unsigned round = 1; round <= figures.rounds && !HasFailure(); ++round) {
    ResetSeams();
    sim::ResetTextCounts();
    RunRound(figures, round);
  }
}

}  // namespace
