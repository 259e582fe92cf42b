// Message delivery to receivers: only for registered classes, never once CloseObject has
// begun, and CloseObject waiting for callbacks in progress.
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_threads.h"
#include "sim/kernel/structure_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using ::testing::ElementsAre;

// One call as the callback saw it. `payload` is kept as an address to compare, and the bytes
// behind it are not copied.
struct Received {
  quiran::KernelObject* receiver;
  std::uint32_t message_class;
  std::uint32_t message_id;
  std::uint32_t fillers[3];
  void* payload;
  std::uint32_t size;
};

// What a test's receiver does with a message; found through the receiver's bridge
// property, as the module finds its bridge.
struct CallbackContext {
  std::mutex mutex;
  std::vector<Received> received;  // guarded by mutex
  // Atomic, so a test can read it without taking the mutex.
  std::atomic<int> calls{0};
  std::int32_t result = 0;
  // Runs inside the callback, after the message is logged. It is read without the lock, so a test
  // sets it before any delivery starts.
  std::function<void(quiran::KernelObject* receiver)> during;

  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<Received> log() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
};

std::int32_t ULK_CALL TestCallback(quiran::KernelObject* receiver, std::uint32_t message_class,
                                   std::uint32_t message_id, std::uint32_t a, std::uint32_t b,
                                   std::uint32_t c, void* payload, std::uint32_t size) {
  auto* context =
      static_cast<CallbackContext*>(receiver->GetPointerProperty(quiran::BridgePointerProperty));
  ++context->calls;
  {
    // The lock covers only the log entry. `during` may block, close the receiver or deliver again,
    // and holding the mutex through it would stall other callbacks that share this context.
    std::lock_guard<std::mutex> lock(context->mutex);
    context->received.push_back({receiver, message_class, message_id, {a, b, c}, payload, size});
  }
  if (context->during) {
    context->during(receiver);
  }
  return context->result;
}

void* CallbackWord() {
  const quiran::ReceiveCallback callback = &TestCallback;
  void* word;
  // Copies the bits because a function pointer has no portable conversion to void*. This relies on
  // both having the same size.
  std::memcpy(&word, &callback, sizeof(word));
  return word;
}

// Creates a receiver the way the module's Init does and registers `classes`.
quiran::KernelObject* MakeReceiver(sim::Kernel& kernel, CallbackContext* context,
                                   std::initializer_list<std::uint32_t> classes) {
  quiran::KernelObject* receiver = nullptr;
  EXPECT_EQ(kernel.root()->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0), 0);
  // The property holds a bare pointer, so the context must outlive every callback of this
  // receiver. Both properties are in place before creation is finished and before any handler is
  // added, so no message can find them unset.
  receiver->SetPointerProperty(quiran::BridgePointerProperty, context);
  receiver->SetPointerProperty(quiran::ReceiveCallbackProperty, CallbackWord());
  receiver->FinishObjectCreation();
  for (std::uint32_t message_class : classes) {
    EXPECT_EQ(receiver->AddMessageHandler(message_class, kernel.root()), 0);
  }
  return receiver;
}

// A one-shot signal between two threads.
class Signal {
 public:
  // The flag changes under the mutex, so a waiter cannot miss it between checking and sleeping.
  // Raising again is harmless, and all waiters are woken.
  void Raise() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate handles spurious wake-ups and lets a Wait that comes after Raise return at
    // once.
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

TEST(Delivery, CallsTheCallbackWithTheMessageOnTheCallingThread) {
  sim::Kernel kernel;
  CallbackContext context;
  context.result = 0x1234;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {7});
  sim::StructureBuilder structure(80, 16);
  int raw = 0;

  std::int32_t result = 0;
  // The structure goes in as its object, but the callback gets its payload, with a marker in place
  // of the size. A raw message passes its pointer and size through unchanged, as the second
  // delivery shows.
  EXPECT_TRUE(kernel.DeliverStructure(receiver, 7, 3, structure.object(), &result));
  EXPECT_EQ(result, 0x1234);
  EXPECT_TRUE(kernel.Deliver(receiver, 7, 0xFFFFFFFFu, &raw, 4));

  const auto log = context.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].receiver, receiver);
  EXPECT_EQ(log[0].message_class, 7u);
  EXPECT_EQ(log[0].message_id, 3u);
  EXPECT_THAT(log[0].fillers,
              ElementsAre(sim::DeliveryFillerArguments[0], sim::DeliveryFillerArguments[1],
                          sim::DeliveryFillerArguments[2]));
  EXPECT_EQ(log[0].payload, structure.payload());
  EXPECT_EQ(log[0].size, quiran::StructurePayloadMarker);
  EXPECT_EQ(log[1].message_id, 0xFFFFFFFFu);
  EXPECT_EQ(log[1].payload, &raw);
  EXPECT_EQ(log[1].size, 4u);
  EXPECT_EQ(kernel.state(receiver).deliveries(), 2u);
}

TEST(Delivery, ReachesOnlyClassesWithAHandlerOnThatReceiver) {
  sim::Kernel kernel;
  CallbackContext first_context;
  CallbackContext second_context;
  quiran::KernelObject* first = MakeReceiver(kernel, &first_context, {5, 6});
  quiran::KernelObject* second = MakeReceiver(kernel, &second_context, {8});
  int payload = 0;

  struct Case {
    quiran::KernelObject* receiver;
    std::uint32_t message_class;
    bool delivered;
  };
  // Classes 5 and 6 belong to `first` and 8 to `second`, so a handler on one receiver must not let
  // a message through to the other. Class 0 is registered on neither.
  const Case cases[] = {
      {first, 5, true},  {first, 6, true},   {first, 8, false},
      {second, 8, true}, {second, 5, false}, {first, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernel.Deliver(c.receiver, c.message_class, 1, &payload, 0), c.delivered)
        << "class " << c.message_class;
  }
  EXPECT_EQ(first_context.calls.load(), 2);
  EXPECT_EQ(second_context.calls.load(), 1);

  first->RemoveMessageHandler(5, first);
  EXPECT_FALSE(kernel.Deliver(first, 5, 1, &payload, 0));
  // Without the handler check the callback sees whatever the kernel sends.
  EXPECT_TRUE(kernel.DeliverUnchecked(first, 5, 1, &payload, 0));
  EXPECT_TRUE(kernel.DeliverUnchecked(second, 99, 1, nullptr, quiran::StructurePayloadMarker));
  // Two from the table plus the unchecked one; the refused delivery after the removal adds
  // nothing. `second` likewise goes from one to two.
  EXPECT_EQ(first_context.calls.load(), 3);
  EXPECT_EQ(second_context.calls.load(), 2);
}

TEST(Delivery, NeedsACallbackProperty) {
  sim::Kernel kernel;
  quiran::KernelObject* receiver = nullptr;
  // Built by hand because MakeReceiver would set the callback. The handler is there, so the
  // missing callback alone stops the delivery.
  kernel.root()->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0);
  receiver->AddMessageHandler(5, kernel.root());
  EXPECT_FALSE(kernel.Deliver(receiver, 5, 1, nullptr, 0));
  // A property that is present but null counts as no callback, even for the unchecked path.
  receiver->SetPointerProperty(quiran::ReceiveCallbackProperty, nullptr);
  EXPECT_FALSE(kernel.DeliverUnchecked(receiver, 5, 1, nullptr, 0));
  EXPECT_EQ(kernel.state(receiver).deliveries(), 0u);

  sim::Kernel other(sim::AlongsideAnother);
  // An object of another kernel is a misuse by the caller, reported by an exception and not by
  // false.
  EXPECT_THROW(kernel.Deliver(other.root(), 5, 1, nullptr, 0), std::invalid_argument);
}

TEST(Delivery, StopsAtCloseObject) {
  sim::Kernel kernel;
  CallbackContext context;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {5});
  EXPECT_TRUE(kernel.Deliver(receiver, 5, 1, nullptr, 0));

  EXPECT_EQ(receiver->CloseObject(), sim::KernelOk);
  EXPECT_TRUE(kernel.state(receiver).closing());
  EXPECT_TRUE(kernel.state(receiver).closed());
  EXPECT_FALSE(kernel.Deliver(receiver, 5, 1, nullptr, 0));
  // Skipping the handler check does not skip the closing check.
  EXPECT_FALSE(kernel.DeliverUnchecked(receiver, 5, 1, nullptr, 0));
  EXPECT_EQ(context.calls.load(), 1);
}

TEST(Delivery, AFailedCloseObjectLeavesTheReceiverOpen) {
  sim::Kernel kernel;
  CallbackContext context;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {5});
  kernel.failures().FailAlways(sim::Operation::CloseObject);
  EXPECT_EQ(receiver->CloseObject(), sim::KernelInjectedFailure);
  // The failure must come before closing is marked, otherwise the receiver would stay half closed
  // and refuse the next message.
  EXPECT_FALSE(kernel.state(receiver).closing());
  EXPECT_TRUE(kernel.Deliver(receiver, 5, 1, nullptr, 0));
}

TEST(Delivery, CloseObjectWaitsForTheCallbackInProgress) {
  sim::Kernel kernel;
  CallbackContext context;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {5});
  const sim::KernelObjectState& state = kernel.state(receiver);
  Signal entered;
  Signal release;
  std::atomic<bool> callback_finished{false};
  std::atomic<bool> finished_when_close_returned{false};
  // Holds the callback open between two signals, so the test decides when it ends and needs no
  // sleeps.
  context.during = [&](quiran::KernelObject*) {
    entered.Raise();
    release.Wait();
    callback_finished = true;
  };

  sim::KernelThreads deliverer(1, [&](unsigned) { kernel.Deliver(receiver, 5, 1, nullptr, 0); });
  // Without this wait CloseObject could begin first, and the delivery would be refused instead of
  // being in progress.
  entered.Wait();
  EXPECT_EQ(state.callbacks_in_progress(), 1u);

  sim::KernelThreads closer(1, [&](unsigned) {
    receiver->CloseObject();
    // Samples the flag right after CloseObject returns: true means the close really waited for the
    // callback.
    finished_when_close_returned = callback_finished.load();
  });
  // Blocks until the closer thread has marked the receiver, so the checks below see the stage
  // between closing and closed.
  state.WaitUntilClosing();
  // Closing has begun: nothing new starts, and the callback still runs.
  EXPECT_FALSE(kernel.Deliver(receiver, 5, 2, nullptr, 0));
  EXPECT_FALSE(state.closed());
  EXPECT_EQ(state.callbacks_in_progress(), 1u);

  // Has to come before the joins: the callback waits for this signal, and the closer waits for the
  // callback.
  release.Raise();
  closer.Join();
  deliverer.Join();
  EXPECT_TRUE(finished_when_close_returned.load());
  EXPECT_TRUE(state.closed());
  EXPECT_EQ(state.callbacks_in_progress(), 0u);
  // The second message was refused, so only the first one counts.
  EXPECT_EQ(context.calls.load(), 1);
}

TEST(Delivery, CloseObjectFromInsideTheCallbackDoesNotWaitForItself) {
  sim::Kernel kernel;
  CallbackContext context;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {5});
  std::int32_t close_result = -1;
  // The callback being waited for would be the one that is waiting, so CloseObject must leave out
  // deliveries running on its own thread.
  context.during = [&](quiran::KernelObject* self) { close_result = self->CloseObject(); };
  // The delivery still counts as made, although the receiver is closed by the time it returns.
  EXPECT_TRUE(kernel.Deliver(receiver, 5, 1, nullptr, 0));
  EXPECT_EQ(close_result, sim::KernelOk);
  EXPECT_TRUE(kernel.state(receiver).closed());
}

TEST(Delivery, CloseObjectInsideNestedDeliveriesWaitsOnlyForOtherThreads) {
  // A callback of `outer` delivers to `inner`, whose callback closes both: each close
  // counts the deliveries of its own receiver that this thread runs, at any depth.
  sim::Kernel kernel;
  CallbackContext outer_context;
  CallbackContext inner_context;
  quiran::KernelObject* outer = MakeReceiver(kernel, &outer_context, {5});
  quiran::KernelObject* inner = MakeReceiver(kernel, &inner_context, {6});
  std::int32_t closed_outer = -1;
  std::int32_t closed_inner = -1;
  bool nested_delivered = false;
  outer_context.during = [&](quiran::KernelObject*) {
    nested_delivered = kernel.Deliver(inner, 6, 1, nullptr, 0);
  };
  inner_context.during = [&](quiran::KernelObject* self) {
    // Runs two deliveries deep on a single thread. The delivery of `outer` is not the innermost
    // one, so looking only at the current callback would make this close wait forever.
    closed_outer = outer->CloseObject();
    closed_inner = self->CloseObject();
  };
  EXPECT_TRUE(kernel.Deliver(outer, 5, 1, nullptr, 0));
  EXPECT_TRUE(nested_delivered);
  EXPECT_EQ(closed_outer, sim::KernelOk);
  EXPECT_EQ(closed_inner, sim::KernelOk);
  EXPECT_TRUE(kernel.state(outer).closed());
  EXPECT_TRUE(kernel.state(inner).closed());
  // Both deliveries unwind after their receivers are closed, and the counts must still come back
  // to 0.
  EXPECT_EQ(kernel.state(outer).callbacks_in_progress(), 0u);
  EXPECT_EQ(kernel.state(inner).callbacks_in_progress(), 0u);
}

TEST(Delivery, KernelThreadsEndCleanlyRoundAfterRound) {
  // Each kernel thread ends after its deliveries. Per-thread bookkeeping with a
  // destructor once ran on freed storage at thread exit on the MinGW-w64 run time and
  // corrupted the heap: many short-lived delivering threads bring that out as a crash or
  // as lost messages.
  sim::Kernel kernel;
  CallbackContext context;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {1});
  kernel.set_recording(false);
  // 100 rounds of 8 threads with 4 messages each make 3200 deliveries, with new threads in every
  // round.
  constexpr unsigned Rounds = 100;
  constexpr unsigned Threads = 8;
  constexpr unsigned PerThread = 4;
  std::size_t delivered = 0;
  for (unsigned round = 0; round < Rounds; ++round) {
    delivered +=
        kernel.DeliverFromThreads(receiver, Threads, PerThread, [](unsigned thread, unsigned) {
          return sim::KernelMessage{1, thread, nullptr, 0};
        });
  }
  EXPECT_EQ(delivered, Rounds * Threads * PerThread);
  // Three separate counts must agree: what the kernel says it delivered, the callback's counter
  // and the length of the log.
  EXPECT_EQ(static_cast<std::size_t>(context.calls.load()), delivered);
  EXPECT_EQ(context.log().size(), delivered);
  EXPECT_EQ(kernel.state(receiver).callbacks_in_progress(), 0u);
}

TEST(Delivery, ManyThreadsDeliverAtOnce) {
  sim::Kernel kernel;
  CallbackContext context;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {1, 2});
  constexpr unsigned Threads = 8;
  constexpr unsigned PerThread = 200;
  const std::size_t delivered =
      kernel.DeliverFromThreads(receiver, Threads, PerThread, [&](unsigned thread, unsigned index) {
        // Class 3 has no handler: every fourth message is not delivered.
        return sim::KernelMessage{index % 4 == 3 ? 3u : 1u + index % 2, thread, nullptr, 0};
      });

  // Indexes 0 to 3 map to classes 1, 2, 1 and 3, so three in four arrive: 8 * 200 * 3 / 4 = 1200.
  EXPECT_EQ(delivered, Threads * PerThread * 3 / 4);
  EXPECT_EQ(static_cast<std::size_t>(context.calls.load()), delivered);
  std::vector<unsigned> per_thread(Threads);
  for (const Received& received : context.log()) {
    // The message id carries the thread number, and at() throws if an id is out of range.
    ++per_thread.at(received.message_id);
  }
  // 150 for each thread, so a loss in one thread cannot be hidden by a surplus in another.
  EXPECT_THAT(per_thread, ::testing::Each(PerThread * 3 / 4));
  EXPECT_EQ(kernel.state(receiver).callbacks_in_progress(), 0u);
  // Each callback read the bridge property once, through the record shared by all.
  EXPECT_EQ(kernel.Count(sim::Operation::GetPointerProperty), delivered);
}

TEST(Delivery, CallbacksOfOneReceiverRunAtTheSameTime) {
  // The kernel serialises nothing: keeping one OnMessage at a time is the module's work.
  sim::Kernel kernel;
  CallbackContext context;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {1});
  Signal release;
  // Every callback stays inside until the release, so the count can reach 3 only if all of them
  // run together.
  context.during = [&](quiran::KernelObject*) { release.Wait(); };
  constexpr unsigned Threads = 3;

  sim::KernelThreads deliverers(Threads,
                                [&](unsigned) { kernel.Deliver(receiver, 1, 1, nullptr, 0); });
  // If deliveries ran one after another, this would never return, since the first callback waits
  // for a signal raised only below.
  kernel.state(receiver).WaitForCallbacksInProgress(Threads);
  EXPECT_EQ(kernel.state(receiver).callbacks_in_progress(), Threads);
  release.Raise();
  deliverers.Join();
  EXPECT_EQ(kernel.state(receiver).callbacks_in_progress(), 0u);
  EXPECT_EQ(context.calls.load(), static_cast<int>(Threads));
}

TEST(Delivery, NoCallbackRunsOnceCloseObjectHasReturnedWhileThreadsDeliver) {
  sim::Kernel kernel;
  CallbackContext context;
  quiran::KernelObject* receiver = MakeReceiver(kernel, &context, {1});
  std::atomic<bool> close_returned{false};
  std::atomic<int> late_callbacks{0};
  Signal delivering;
  context.during = [&](quiran::KernelObject*) {
    // A callback that sees the flag started or kept running after CloseObject had returned, which
    // is the case the test rules out.
    if (close_returned.load()) {
      ++late_callbacks;
    }
    delivering.Raise();
  };
  constexpr unsigned Threads = 4;

  sim::KernelThreads deliverers(Threads, [&](unsigned) {
    while (!kernel.state(receiver).closing()) {
      kernel.Deliver(receiver, 1, 1, nullptr, 0);
    }
    // One more attempt once closing is visible, so each thread also tries a delivery that has to
    // be refused.
    kernel.Deliver(receiver, 1, 1, nullptr, 0);
  });
  // Close in the middle of the deliveries.
  delivering.Wait();
  receiver->CloseObject();
  // Set only after CloseObject is back; any earlier and callbacks the close is still waiting for
  // would be counted as late.
  close_returned = true;
  deliverers.Join();

  EXPECT_EQ(late_callbacks.load(), 0);
  EXPECT_GT(context.calls.load(), 0);
  EXPECT_EQ(kernel.state(receiver).callbacks_in_progress(), 0u);
}

}  // namespace
