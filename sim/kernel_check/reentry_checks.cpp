#include "sim/kernel_check/reentry_checks.h"

#include "sim/kernel_check/delivery_recorder.h"
#include "sim/kernel_check/sample_structures.h"
#include "sim/kernel_check/time_limits.h"
#include "sim/kernel_check/watched_callback.h"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kernel_check {

namespace {

constexpr std::uint32_t OuterClass = 0x00AE0001u;
constexpr std::uint32_t AddedClass = 0x00AE0002u;
constexpr std::uint32_t OtherClass = 0x00AE0003u;
constexpr std::uint32_t BusyOuterClass = 0x00AE0004u;
constexpr std::uint32_t BusyOtherClass = 0x00AE0005u;
/// How long the other receiver's callback goes on once CloseObject of it was called,
/// unless CloseObject returns first: long beside starting a thread.
constexpr std::chrono::milliseconds OtherRunsOn{300};

/// What a callback's action has reached, for a check that waits on it from outside.
struct Progress {
  std::atomic<int> step{0};
  std::atomic<std::int32_t> result{0};
  std::atomic<bool> flag{false};
};

bool WaitForStep(const Progress& progress, int step, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (progress.step.load() < step) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// Publishes on threads of their own: with a kernel that delivers on the publishing
/// thread, a callback that hangs must not hang the check. A check that passes waits for
/// each publish to return (Finish), so that the kernel is idle when it is ended.
class AsidePublishes {
 public:
  explicit AsidePublishes(const Adapter& adapter) : adapter_(adapter) {}
  AsidePublishes(const AsidePublishes&) = delete;
  AsidePublishes& operator=(const AsidePublishes&) = delete;
  /// A publish that has not returned keeps its thread until the process ends.
  ~AsidePublishes() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) {
        thread.detach();
      }
    }
  }

  void Publish(std::uint32_t message_class, void* payload) {
    auto returned = std::make_shared<std::atomic<bool>>(false);
    returned_.push_back(returned);
    threads_.emplace_back([adapter = adapter_, message_class, payload, returned] {
      try {
        adapter.Publish(message_class, 1, payload, quiran::StructurePayloadMarker);
      } catch (...) {
        // A refused publish shows as a message that never arrives.
      }
      returned->store(true);
    });
  }

  /// Fails, leaving `receivers` open, when a publish has not returned within `limit`.
  void Finish(std::chrono::milliseconds limit,
              std::initializer_list<RecordingReceiver*> receivers) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto& returned : returned_) {
      while (!returned->load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
          for (RecordingReceiver* receiver : receivers) {
            receiver->Detach();
          }
          throw Unmet{"the adapter's publish did not return within " + DurationText(limit) +
                          " once the callbacks it led to had returned",
                      true};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // Every publish returned: their threads end now, before the check's process does.
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

 private:
  Adapter adapter_;
  std::vector<std::shared_ptr<std::atomic<bool>>> returned_;
  std::vector<std::thread> threads_;
};

/// The payload, kept alive past a failed check: a callback left running may still read
/// it. A check that passes gives it back (Release).
struct Kept {
  SampleStructures samples;
  std::unique_ptr<BuiltStructure> structure;
};

std::mutex kept_mutex;
std::vector<std::unique_ptr<Kept>>* const kept_all =
    new std::vector<std::unique_ptr<Kept>>;  // guarded by kept_mutex

Kept* Keep(const Adapter& adapter) {
  auto kept = std::make_unique<Kept>();
  kept->structure = std::make_unique<BuiltStructure>(adapter, kept->samples.flat());
  std::lock_guard<std::mutex> lock(kept_mutex);
  kept_all->push_back(std::move(kept));
  return kept_all->back().get();
}

void Release(Kept* kept) {
  std::lock_guard<std::mutex> lock(kept_mutex);
  for (auto at = kept_all->begin(); at != kept_all->end(); ++at) {
    if (at->get() == kept) {
      kept_all->erase(at);
      return;
    }
  }
}

/// Fails naming `step` when `progress` did not pass `reached` in time. The kernel may
/// still be inside that step, so what it uses stays (Kept is not freed), and `receivers`
/// are left open: closing one would wait for the callback that hangs.
void RequireStep(const Progress& progress, int reached, const std::string& step,
                 std::chrono::milliseconds limit,
                 std::initializer_list<RecordingReceiver*> receivers) {
  if (!WaitForStep(progress, reached, limit)) {
    for (RecordingReceiver* receiver : receivers) {
      receiver->Detach();
    }
    throw Unmet{step + " did not return within " + DurationText(limit), true};
  }
}

}  // namespace

void CallbackGetPropertyCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  Kept* kept = Keep(context.adapter);
  RecordingReceiver receiver(root, &WatchedCallback);
  const std::shared_ptr<Watched> watched = Watch(receiver.object());
  auto progress = std::make_shared<Progress>();
  quiran::KernelObject* const object = receiver.object();
  void* const stored = &receiver;  // RecordingReceiver stores its own address
  watched->inside = [progress, object, stored](std::uint32_t) {
    if (progress->step.exchange(1) != 0) {
      progress->step.store(2);
      return;
    }
    progress->flag.store(object->GetPointerProperty(quiran::BridgePointerProperty) == stored);
    progress->step.store(2);
  };
  receiver.Register(OuterClass);
  AsidePublishes publishes(context.adapter);
  publishes.Publish(OuterClass, kept->structure->object());
  Require(WaitForStep(*progress, 1, CurrentTimeLimits().delivery),
          "a published message did not reach the callback within " +
              DurationText(CurrentTimeLimits().delivery));
  RequireStep(*progress, 2, "GetPointerProperty(0x20C01001), called from inside the callback,",
              CurrentTimeLimits().delivery, {&receiver});
  publishes.Finish(CurrentTimeLimits().delivery, {&receiver});
  Require(progress->flag.load(),
          "GetPointerProperty(0x20C01001), called from inside the callback, did not give the "
          "value stored");
  receiver.Close();
  Release(kept);
}

void CallbackAddHandlerCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  Kept* kept = Keep(context.adapter);
  RecordingReceiver receiver(root, &WatchedCallback);
  const std::shared_ptr<Watched> watched = Watch(receiver.object());
  auto progress = std::make_shared<Progress>();
  auto added_arrived = std::make_shared<std::atomic<bool>>(false);
  quiran::KernelObject* const object = receiver.object();
  watched->inside = [progress, added_arrived, object, root](std::uint32_t message_class) {
    if (message_class == AddedClass) {
      added_arrived->store(true);
      return;
    }
    int expected = 0;
    if (!progress->step.compare_exchange_strong(expected, 1)) {
      return;
    }
    progress->result.store(object->AddMessageHandler(AddedClass, root));
    progress->step.store(2);
  };
  receiver.Register(OuterClass);
  AsidePublishes publishes(context.adapter);
  publishes.Publish(OuterClass, kept->structure->object());
  Require(WaitForStep(*progress, 1, CurrentTimeLimits().delivery),
          "a published message did not reach the callback within " +
              DurationText(CurrentTimeLimits().delivery));
  RequireStep(*progress, 2,
              "AddMessageHandler(" + Hex(AddedClass) +
                  ") on the receiver, called from inside its callback (a Subscribe in "
                  "OnMessage),",
              CurrentTimeLimits().delivery, {&receiver});
  const std::int32_t result = progress->result.load();
  if (result < 0) {
    // Allowed: the module reports it as a failed Subscribe.
    Note("this kernel refuses AddMessageHandler from inside a callback (" + ResultText(result) +
         "); a Subscribe made in OnMessage then fails");
  } else {
    publishes.Publish(AddedClass, kept->structure->object());
    const auto deadline = std::chrono::steady_clock::now() + CurrentTimeLimits().delivery;
    while (!added_arrived->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Require(added_arrived->load(), "AddMessageHandler(" + Hex(AddedClass) +
                                       "), called from inside the callback, gave " +
                                       ResultText(result) +
                                       ", yet a message of that class published afterwards did "
                                       "not reach the callback within " +
                                       DurationText(CurrentTimeLimits().delivery));
  }
  publishes.Finish(CurrentTimeLimits().delivery, {&receiver});
  receiver.Close();
  Release(kept);
}

void CallbackCloseOtherCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  Kept* kept = Keep(context.adapter);
  const std::chrono::milliseconds limit = CurrentTimeLimits().close;

  // 1. The other receiver is idle: its handler removed and it closed from inside a callback.
  {
    RecordingReceiver outer(root, &WatchedCallback);
    RecordingReceiver other(root, &WatchedCallback);
    const std::shared_ptr<Watched> watched = Watch(outer.object());
    Watch(other.object());
    auto progress = std::make_shared<Progress>();
    quiran::KernelObject* const other_object = other.object();
    watched->inside = [progress, other_object](std::uint32_t) {
      int expected = 0;
      if (!progress->step.compare_exchange_strong(expected, 1)) {
        return;
      }
      other_object->RemoveMessageHandler(OtherClass, other_object);
      progress->step.store(2);
      other_object->CloseObject();
      progress->step.store(3);
    };
    outer.Register(OuterClass);
    other.Register(OtherClass);
    other.Detach();
    AsidePublishes publishes(context.adapter);
    publishes.Publish(OuterClass, kept->structure->object());
    Require(WaitForStep(*progress, 1, CurrentTimeLimits().delivery),
            "a published message did not reach the callback within " +
                DurationText(CurrentTimeLimits().delivery));
    RequireStep(*progress, 2,
                "RemoveMessageHandler of another receiver, called from inside a callback,", limit,
                {&outer});
    RequireStep(*progress, 3,
                "CloseObject of another receiver (no callback of it running), called from "
                "inside a callback,",
                limit, {&outer});
    publishes.Finish(limit, {&outer});
    outer.Close();
  }

  // 2. The other receiver's callback runs on another thread meanwhile: CloseObject of it
  // from inside a callback must still wait for that one to end.
  RecordingReceiver outer(root, &WatchedCallback);
  RecordingReceiver other(root, &WatchedCallback);
  const std::shared_ptr<Watched> outer_watched = Watch(outer.object());
  const std::shared_ptr<Watched> other_watched = Watch(other.object());
  auto progress = std::make_shared<Progress>();
  auto close_called = std::make_shared<std::atomic<bool>>(false);
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto other_waited_out = std::make_shared<std::atomic<bool>>(false);
  auto other_started = std::make_shared<std::atomic<bool>>(false);
  const std::chrono::milliseconds delivery = CurrentTimeLimits().delivery;
  other_watched->inside = [close_called, closed, other_waited_out, other_started,
                           delivery](std::uint32_t) {
    if (other_started->exchange(true)) {
      return;
    }
    const auto give_up = std::chrono::steady_clock::now() + delivery;
    while (!close_called->load() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other_waited_out->store(!close_called->load());
    const auto until = std::chrono::steady_clock::now() + OtherRunsOn;
    while (!closed->load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  quiran::KernelObject* const other_object = other.object();
  outer_watched->inside = [progress, other_object, other_watched, close_called,
                           closed](std::uint32_t) {
    int expected = 0;
    if (!progress->step.compare_exchange_strong(expected, 1)) {
      return;
    }
    close_called->store(true);
    other_object->RemoveMessageHandler(BusyOtherClass, other_object);
    other_object->CloseObject();
    other_watched->closed.store(true);
    progress->result.store(static_cast<std::int32_t>(other_watched->running.load()));
    closed->store(true);
    progress->step.store(2);
  };
  outer.Register(BusyOuterClass);
  other.Register(BusyOtherClass);
  other.Detach();
  AsidePublishes publishes(context.adapter);
  publishes.Publish(BusyOtherClass, kept->structure->object());
  const auto started_by = std::chrono::steady_clock::now() + delivery;
  while (!other_started->load() && std::chrono::steady_clock::now() < started_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Require(other_started->load(),
          "a published message did not reach the callback within " + DurationText(delivery));
  publishes.Publish(BusyOuterClass, kept->structure->object());
  Require(WaitForStep(*progress, 1, delivery + OtherRunsOn + delivery),
          "a message to the first receiver did not reach its callback while the second "
          "receiver's callback ran");
  RequireStep(*progress, 2,
              "CloseObject of another receiver whose callback runs on another thread, called "
              "from inside a callback,",
              limit, {&outer});
  if (other_waited_out->load()) {
    // A kernel that delivers one message at a time never meets this case.
    Note(
        "this kernel delivered one message at a time: CloseObject from inside a callback "
        "was not met with another receiver's callback running");
  }
  Require(progress->result.load() == 0 && other_watched->ran_past_close.load() == 0,
          "CloseObject of another receiver, called from inside a callback, returned while that "
          "receiver's callback was still running on another thread");
  Require(other_watched->started_after_close.load() == 0,
          "a callback of a receiver started after its CloseObject, called from inside a "
          "callback, returned");
  publishes.Finish(limit, {&outer});
  outer.Close();
  Release(kept);
}

}  // namespace kernel_check
