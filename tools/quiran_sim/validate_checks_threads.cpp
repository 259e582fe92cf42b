// Checks of delivery from several kernel threads at once: every message reaches the
// sink once, and never two sink calls at a time; and of factory, creation and counts from
// several host threads at once.
#include "tools/quiran_sim/validate_checks_threads.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/storage.h"
#include "sim/host/host_variant.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "tools/quiran_sim/overlap_wait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quiran_sim {

void ConcurrentDelivery(const std::string& path) {
  constexpr unsigned Threads = 8;
  constexpr unsigned PerThread = 2000;
  Session session(path);
  session.kernel.set_recording(false);
  sim::SetTextCallRecording(false);
  session.host.sink.set_recording(false);
  session.kernel.RegisterStructure(100, {{"seq", 4, 8}});
  std::vector<sim::StructureBuilder> payloads;
  for (unsigned i = 0; i < PerThread; ++i) {
    payloads.emplace_back(100, 16);
    payloads.back().SetInt32(8, static_cast<std::int32_t>(i));
  }
  std::vector<std::atomic<std::uint32_t>> seen(Threads * PerThread);
  std::atomic<std::uint32_t> strays{0};
  // The first sink call waits, a bounded time, for a second one: a bridge that holds its
  // lock across OnMessage never lets one in (the wait runs out), one that does not is
  // caught every time rather than when threads happen to meet.
  std::atomic<bool> waited{false};
  const std::chrono::milliseconds overlap_wait = OverlapWait();
  session.host.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage* storage) {
    if (!waited.exchange(true)) {
      session.host.sink.WaitForOverlappingCall(overlap_wait);
    }
    sim::HostVariant value;
    const unsigned thread = key.message_id - 1;
    if (key.message_class != 20 || thread >= Threads ||
        storage->GetValue(ULK_WIDE("seq"), value.get()) != ulk::ResultOk ||
        value->kind() != ulk::Int32Kind || value->int32_value() < 0 ||
        static_cast<unsigned>(value->int32_value()) >= PerThread) {
      ++strays;
      return;
    }
    ++seen[thread * PerThread + static_cast<unsigned>(value->int32_value())];
  });
  kd::IQuiranService* bridge = session.Create();
  std::vector<kd::MessageKey> keys;
  for (unsigned thread = 0; thread < Threads; ++thread) {
    keys.push_back({20, thread + 1});
  }
  RequireResult(Subscribe(bridge, keys), ulk::ResultOk, "Subscribe");
  const std::size_t delivered = session.kernel.DeliverFromThreads(
      session.kernel.last_receiver(), Threads, PerThread, [&](unsigned thread, unsigned index) {
        return sim::KernelMessage{20, thread + 1, payloads[index].payload(),
                                  quiran::StructurePayloadMarker};
      });
  Require(delivered == Threads * PerThread,
          "the kernel delivered only " + std::to_string(delivered) + " messages");
  unsigned wrong = 0;
  std::string first;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::uint32_t count = seen[i].load();
    if (count != 1 && wrong++ == 0) {
      first = " (the first: message " + std::to_string(i % PerThread) + " of thread " +
              std::to_string(i / PerThread + 1) + ", " + std::to_string(count) + " times)";
    }
  }
  Require(wrong == 0 && strays.load() == 0,
          std::to_string(wrong) + " messages did not reach the sink exactly once" + first + ", " +
              std::to_string(strays.load()) + " sink calls could not read their message");
  Require(session.host.sink.overlapping_calls() == 0,
          std::to_string(session.host.sink.overlapping_calls()) +
              " sink calls overlapped on one bridge");
  bridge->Release();
  sim::SetTextCallRecording(true);
  session.RequireAllReturned("the last Release");
}

void ConcurrentCreation(const std::string& path) {
  constexpr unsigned Threads = 8;
  constexpr unsigned Rounds = 20;
  constexpr unsigned CountsPerRound = 200;
  Session session(path);
  session.kernel.set_recording(false);
  session.host.locator.set_recording(false);
  kd::IQuiranService* shared = session.Create();
  struct Outcome {
    ulk::IObjectFactory* factory = nullptr;
    unsigned created = 0;
    std::string failure;
  };
  std::vector<Outcome> outcomes(Threads);
  std::atomic<unsigned> waiting{Threads};
  {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < Threads; ++t) {
      threads.emplace_back([&, t] {
        Outcome& outcome = outcomes[t];
        // Start together, so that the first factory hand-outs race.
        --waiting;
        while (waiting.load() != 0) {
          std::this_thread::yield();
        }
        for (unsigned round = 0; round < Rounds && outcome.failure.empty(); ++round) {
          ulk::IObjectFactory* factory = nullptr;
          if (session.module->get_object_factory(nullptr, kd::BridgeClassId, &factory) !=
                  ulk::ResultOk ||
              factory == nullptr) {
            outcome.failure = "ulkGetObjectFactory failed";
            break;
          }
          if (outcome.factory != nullptr && outcome.factory != factory) {
            outcome.failure = "ulkGetObjectFactory handed out two factories";
            break;
          }
          outcome.factory = factory;
          void* out = nullptr;
          if (factory->CreateInstance(session.host.services(), kd::IQuiranServiceInterfaceId,
                                      &out) != ulk::ResultOk ||
              out == nullptr) {
            outcome.failure = "CreateInstance failed";
            break;
          }
          ++outcome.created;
          // References taken here are given back only once every thread has taken its
          // own, so that an increment lost to a race shows in the count below.
          for (unsigned i = 0; i < CountsPerRound; ++i) {
            shared->AddRef();
          }
          if (static_cast<kd::IQuiranService*>(out)->Release() != 0) {
            outcome.failure = "the last Release of a new bridge did not return 0";
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  constexpr std::uint32_t Taken = Threads * Rounds * CountsPerRound;
  const std::int32_t counted = shared->AddRef();
  shared->Release();
  Require(counted == static_cast<std::int32_t>(Taken) + 2,
          "after " + std::to_string(Taken) + " concurrent AddRef calls the count is " +
              std::to_string(counted - 2) + " above what it was");
  {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < Threads; ++t) {
      threads.emplace_back([shared] {
        for (unsigned i = 0; i < Rounds * CountsPerRound; ++i) {
          shared->Release();
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  for (unsigned t = 0; t < Threads; ++t) {
    Require(outcomes[t].failure.empty(),
            "on host thread " + std::to_string(t + 1) + ": " + outcomes[t].failure);
    Require(outcomes[t].factory == outcomes[0].factory,
            "host threads were handed different factories");
    Require(outcomes[t].created == Rounds, "a host thread created too few bridges");
  }
  Require(shared->AddRef() == 2, "after concurrent AddRef and Release the count is not 1");
  Require(shared->Release() == 1, "Release after concurrent counting did not return 1");
  Require(shared->Release() == 0, "the last Release did not return 0");
  session.kernel.set_recording(true);
  session.host.locator.set_recording(true);
  session.RequireAllReturned("the last Release of every bridge");
}

}  // namespace quiran_sim
