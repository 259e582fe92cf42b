#include "sim/kernel_check/close_check.h"

#include "sim/kernel_check/delivery_recorder.h"
#include "sim/kernel_check/sample_structures.h"
#include "sim/kernel_check/time_limits.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace kernel_check {

namespace {

constexpr std::uint32_t CloseClass = 0x00C105E0u;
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
  Publishers(const Adapter& adapter, void* payload) : stop_(std::make_shared<std::atomic<bool>>()) {
    for (unsigned i = 0; i < PublishingThreads; ++i) {
      threads_.emplace_back([stop = stop_, adapter, payload, i] {
        try {
          while (!stop->load()) {
            adapter.Publish(CloseClass, i, payload, quiran::StructurePayloadMarker);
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
  /// Stops them without waiting: a hung kernel may never let them finish.
  void Abandon() {
    stop_->store(true);
    for (std::thread& thread : threads_) {
      thread.detach();
    }
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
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
  auto closing = std::make_shared<std::promise<void>>();
  std::future<void> closed = closing->get_future();
  recorder.CloseCalled();
  std::thread([object, closing] {
    object->CloseObject();
    closing->set_value();
  }).detach();
  const bool returned = closed.wait_for(CurrentTimeLimits().close) == std::future_status::ready;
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

}  // namespace kernel_check
