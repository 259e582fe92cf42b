#include "sim/kernel_check/close_check.h"

#include "sim/isolation/aside_call.h"
#include "sim/kernel_check/delivery_recorder.h"
#include "sim/kernel_check/sample_structures.h"
#include "sim/kernel_check/time_limits.h"
#include "sim/kernel_check/watched_callback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kernel_check {

namespace {

constexpr std::uint32_t CloseClass = 0x00C105E0u;
/// Round n's receiver registers RaceClass + n: a round never meets an earlier receiver's
/// handler.
constexpr std::uint32_t RaceClass = 0x00C10600u;
/// Rounds of the race: a kernel that counts a delivery in flight only some time after it
/// tested for "closing" lets one start after CloseObject within a few.
constexpr unsigned RaceRounds = 40;
/// Deliveries that each round's receiver gets before it is closed.
constexpr std::uint32_t RaceDeliveriesBeforeClose = 4;
/// How long each of the race's callbacks runs.
constexpr std::chrono::milliseconds RaceCallbackTime{1};
/// Messages that the threads publish after each round's CloseObject returned.
constexpr std::uint64_t RacePublishesAfterClose = 8;
constexpr unsigned PublishingThreads = 4;
/// Deliveries seen before CloseObject, so that it meets a busy receiver.
constexpr std::size_t DeliveriesBeforeClose = 64;
/// How long the threads go on publishing after CloseObject returned.
constexpr std::chrono::milliseconds PublishAfterClose{200};

/// Threads that publish to the kernel until stopped. The adapter's failures end the
/// thread quietly; the check sees them as missing deliveries. What the threads use is
/// shared with them, so that they can be left running when the kernel hangs.
class Publishers {
 public:
  Publishers(const Adapter& adapter, void* payload, std::uint32_t message_class = CloseClass)
      : stop_(std::make_shared<std::atomic<bool>>()),
        class_(std::make_shared<std::atomic<std::uint32_t>>(message_class)),
        published_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    for (unsigned i = 0; i < PublishingThreads; ++i) {
      threads_.emplace_back(
          [stop = stop_, now = class_, published = published_, adapter, payload, i] {
            try {
              while (!stop->load()) {
                adapter.Publish(now->load(), i, payload, quiran::StructurePayloadMarker);
                published->fetch_add(1);
                std::this_thread::yield();
              }
            } catch (...) {
            }
          });
    }
  }
  ~Publishers() { Stop(); }
  Publishers(const Publishers&) = delete;
  Publishers& operator=(const Publishers&) = delete;

  void Stop() {
    stop_->store(true);
    for (std::thread& thread : threads_) {
      if (thread.joinable()) {
        thread.join();
      }
    }
  }
  /// The class that they publish from now on.
  void SetClass(std::uint32_t message_class) { class_->store(message_class); }
  /// Messages published so far, counted as each publish returns.
  std::uint64_t published() const { return published_->load(); }

  /// Stops them without waiting: a hung kernel may never let them finish.
  void Abandon() {
    stop_->store(true);
    for (std::thread& thread : threads_) {
      thread.detach();
    }
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<std::uint32_t>> class_;
  std::shared_ptr<std::atomic<std::uint64_t>> published_;
  std::vector<std::thread> threads_;
};

}  // namespace

void CloseQuiescenceCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  // Outlives the check: a kernel that delivers late still finds the payload.
  static SampleStructures* const samples = new SampleStructures;
  auto structure = std::make_unique<BuiltStructure>(context.adapter, samples->flat());
  DeliveryRecorder& recorder = DeliveryRecorder::Instance();
  RecordingReceiver receiver(root);
  receiver.Register(CloseClass);

  Publishers publishers(context.adapter, structure->object());
  Require(recorder.WaitFor(receiver.object(), CloseClass, DeliveriesBeforeClose),
          "published messages did not reach the callback (" + std::to_string(recorder.total()) +
              " of " + std::to_string(DeliveriesBeforeClose) + " arrived)");
  // Armed only now: a kernel that delivers on one thread would otherwise stop at the
  // held callback before the deliveries above.
  recorder.ArmHold();
  Require(recorder.WaitForHeld(), "no callback was running to meet CloseObject");

  quiran::KernelObject* const object = receiver.object();
  // On a thread of its own, so that a CloseObject that never returns fails in bounded time.
  recorder.CloseCalled();
  const bool returned = sim::CallAside(CurrentTimeLimits().close, [object] {
                          object->CloseObject();
                        }) == sim::AsideCallEnd::Returned;
  recorder.Closed();
  const std::uint32_t running_at_return = recorder.in_progress();
  receiver.Detach();
  if (!returned) {
    // Nothing the kernel may still use is freed: the run ends with this failure anyway.
    publishers.Abandon();
    (void)structure.release();
    throw Unmet{"CloseObject did not return within " + DurationText(CurrentTimeLimits().close) +
                    " while a callback was running and messages were being published",
                true};
  }
  std::this_thread::sleep_for(PublishAfterClose);
  publishers.Stop();
  std::this_thread::sleep_for(QuietPeriod);

  Require(running_at_return == 0 && recorder.ran_past_close() == 0,
          std::to_string(running_at_return == 0 ? recorder.ran_past_close() : running_at_return) +
              " call(s) of the callback were still running when CloseObject returned");
  Require(recorder.started_after_close() == 0,
          std::to_string(recorder.started_after_close()) +
              " call(s) of the callback started after CloseObject returned");
}

void CloseRaceCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  static SampleStructures* const samples = new SampleStructures;
  auto structure = std::make_unique<BuiltStructure>(context.adapter, samples->flat());
  Publishers publishers(context.adapter, structure->object(), RaceClass);
  for (unsigned round = 1; round <= RaceRounds; ++round) {
    const std::string which = "in round " + std::to_string(round) + " of " +
                              std::to_string(RaceRounds) + ", while " +
                              std::to_string(PublishingThreads) + " threads published";
    const std::uint32_t round_class = RaceClass + round;
    RecordingReceiver receiver(root, &WatchedCallback);
    const std::shared_ptr<Watched> watched = Watch(receiver.object());
    // In every other round each call takes a while, as a sink's OnMessage does, so that
    // CloseObject nearly always meets one running; in the others calls return at once, so
    // that CloseObject meets deliveries on their way in.
    if (round % 2 == 0) {
      watched->inside = [](std::uint32_t) { std::this_thread::sleep_for(RaceCallbackTime); };
    }
    receiver.Register(round_class);
    publishers.SetClass(round_class);
    const auto deadline = std::chrono::steady_clock::now() + CurrentTimeLimits().delivery;
    while (watched->deliveries.load() < RaceDeliveriesBeforeClose &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    Require(watched->deliveries.load() >= RaceDeliveriesBeforeClose,
            "published messages did not reach the callback " + which);
    quiran::KernelObject* const object = receiver.object();
    receiver.Detach();
    auto running_at_return = std::make_shared<std::atomic<std::uint32_t>>(0);
    try {
      // With its handler still in place, so that deliveries keep coming to the end.
      Within(CurrentTimeLimits().close, "the kernel's CloseObject " + which,
             [object, watched, running_at_return] {
               object->CloseObject();
               watched->closed.store(true);
               running_at_return->store(watched->running.load());
             });
    } catch (const Unmet&) {
      publishers.Abandon();
      (void)structure.release();
      throw;
    }
    const std::uint64_t published_at_close = publishers.published();
    const auto publish_deadline = std::chrono::steady_clock::now() + CurrentTimeLimits().delivery;
    while (publishers.published() < published_at_close + RacePublishesAfterClose &&
           std::chrono::steady_clock::now() < publish_deadline) {
      std::this_thread::yield();
    }
    Require(running_at_return->load() == 0 && watched->ran_past_close.load() == 0,
            std::to_string(std::max(running_at_return->load(), watched->ran_past_close.load())) +
                " call(s) of the callback were still running when CloseObject returned " + which);
    Require(watched->started_after_close.load() == 0,
            std::to_string(watched->started_after_close.load()) +
                " call(s) of the callback started after CloseObject returned " + which);
  }
  publishers.Stop();
}

}  // namespace kernel_check
