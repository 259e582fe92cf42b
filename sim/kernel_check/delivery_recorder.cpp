#include "sim/kernel_check/delivery_recorder.h"

#include "sim/kernel_check/check_support.h"
#include "sim/kernel_check/time_limits.h"

#include <cstring>
#include <thread>

namespace kernel_check {

namespace {

constexpr std::size_t KeptDeliveries = 4096;
/// How long the held callback goes on running once CloseObject has been called, unless
/// CloseObject returns first. Long beside starting a thread, even under memcheck, so that a
/// CloseObject that returns early always finds the callback still running.
constexpr std::chrono::milliseconds HoldWhileClosing{500};
/// How long it goes on after an early return, so that the check sees it running.
constexpr std::chrono::milliseconds HoldAfterReturn{50};

}  // namespace

DeliveryRecorder& DeliveryRecorder::Instance() {
  static DeliveryRecorder* const recorder = new DeliveryRecorder;
  return *recorder;
}

std::int32_t ULK_CALL DeliveryRecorder::Callback(quiran::KernelObject* receiver,
                                                 std::uint32_t message_class,
                                                 std::uint32_t message_id, std::uint32_t,
                                                 std::uint32_t, std::uint32_t, void* payload,
                                                 std::uint32_t size) noexcept {
  DeliveryRecorder& self = Instance();
  self.in_progress_.fetch_add(1);
  const bool started_closed = self.closed_.load();
  if (started_closed) {
    self.started_after_close_.fetch_add(1);
  }
  self.Record(
      Delivery{receiver, message_class, message_id, payload, size, std::this_thread::get_id()});
  self.Hold();
  if (!started_closed && self.closed_.load()) {
    self.ran_past_close_.fetch_add(1);
  }
  self.in_progress_.fetch_sub(1);
  return 0;
}

void DeliveryRecorder::Record(const Delivery& delivery) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++total_;
    // Beyond the cap a delivery raises only total_: the 4097th makes total() 4097 while kept_
    // stays at 4096. Count and WaitFor look at kept_, so neither can reach a higher count than the
    // cap.
    if (kept_.size() < KeptDeliveries) {
      kept_.push_back(delivery);
    }
  }
  changed_.notify_all();
}

// Holds a single callback between two Resets: the first to get here after ArmHold sets held_, and
// the others return at once.
void DeliveryRecorder::Hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!hold_armed_ || held_) {
    return;
  }
  held_ = true;
  changed_.notify_all();
  // Bounded: a kernel whose CloseObject never comes must not keep this thread forever.
  changed_.wait_for(lock, CurrentTimeLimits().delivery, [this] { return close_called_; });
  // The lock is dropped before polling, so other callbacks can go on recording and the check can
  // read counts during the hold.
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + HoldWhileClosing;
  // If Closed comes 20 ms into this loop, the loop ends there and the callback runs 50 ms more. If
  // CloseObject waits for the callback, closed_ stays false and the loop runs its full 500 ms.
  while (!closed_.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (closed_.load()) {
    std::this_thread::sleep_for(HoldAfterReturn);
  }
}

std::vector<Delivery> DeliveryRecorder::deliveries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

// Leaves in_progress_ alone: a callback still running lowers it itself, and after a reset to zero
// that would wrap the unsigned counter.
void DeliveryRecorder::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.clear();
  total_ = 0;
  hold_armed_ = false;
  held_ = false;
  close_called_ = false;
  closed_.store(false);
  started_after_close_.store(0);
  ran_past_close_.store(0);
}

// The caller must hold mutex_, which is not recursive; WaitFor calls this from its predicate with
// the lock already taken.
std::size_t DeliveryRecorder::CountLocked(const quiran::KernelObject* receiver,
                                          std::uint32_t message_class) const {
  std::size_t count = 0;
  for (const Delivery& delivery : kept_) {
    const bool to_receiver = receiver == nullptr || delivery.receiver == receiver;
    count += to_receiver && delivery.message_class == message_class ? 1 : 0;
  }
  return count;
}

std::size_t DeliveryRecorder::Count(const quiran::KernelObject* receiver,
                                    std::uint32_t message_class) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(receiver, message_class);
}

std::size_t DeliveryRecorder::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

bool DeliveryRecorder::WaitFor(const quiran::KernelObject* receiver, std::uint32_t message_class,
                               std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before any waiting, so deliveries kept since the last Reset count too,
  // and a wait for one that has already arrived returns at once.
  return changed_.wait_for(lock, CurrentTimeLimits().delivery,
                           [&] { return CountLocked(receiver, message_class) >= count; });
}

void DeliveryRecorder::ArmHold() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_armed_ = true;
}

bool DeliveryRecorder::WaitForHeld() const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, CurrentTimeLimits().delivery, [this] { return held_; });
}

void DeliveryRecorder::CloseCalled() {
  {
    // Set under the mutex so that the held callback cannot miss the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    close_called_ = true;
  }
  changed_.notify_all();
}

// Notifies nobody, because Hold polls closed_ instead of waiting on the condition variable for it.
void DeliveryRecorder::Closed() {
  closed_.store(true);
}

RecordingReceiver::RecordingReceiver(quiran::KernelObject* root, quiran::ReceiveCallback callback)
    : root_(root), callback_(callback) {
  try {
    Create();
  } catch (...) {
    if (receiver_ != nullptr) {
      receiver_->CloseObject();
    }
    throw;
  }
}

void RecordingReceiver::Create() {
  std::int32_t result = root_->CreateChildObject(&receiver_, quiran::ReceiverInterfaceId, 0, 0);
  Require(result >= 0, "CreateChildObject(iid 9, 0, 0) failed: " + ResultText(result));
  Require(receiver_ != nullptr, "CreateChildObject(iid 9, 0, 0) succeeded without an object");
  // The module stores the callback through a data pointer: the kernel reads it back so.
  const quiran::ReceiveCallback callback = callback_;
  void* callback_word = nullptr;
  static_assert(sizeof(callback) == sizeof(callback_word), "a function pointer fits one word");
  std::memcpy(&callback_word, &callback, sizeof(callback_word));
  result = receiver_->SetPointerProperty(quiran::BridgePointerProperty, this);
  Require(result >= 0, "SetPointerProperty(0x20C01001) failed: " + ResultText(result));
  result = receiver_->SetPointerProperty(quiran::ReceiveCallbackProperty, callback_word);
  Require(result >= 0, "SetPointerProperty(0x21F01000) failed: " + ResultText(result));
  receiver_->FinishObjectCreation();
}

RecordingReceiver::~RecordingReceiver() {
  if (receiver_ != nullptr) {
    receiver_->CloseObject();
  }
}

void RecordingReceiver::Register(std::uint32_t message_class) {
  const std::int32_t result = receiver_->AddMessageHandler(message_class, root_);
  Require(result >= 0, "AddMessageHandler(" + Hex(message_class) +
                           ", 0, root, 0, 0, 0, 0) failed: " + ResultText(result));
}

// Clears the member first, so the destructor does not close the object a second time. There must
// still be a receiver: call this at most once, and not after Detach.
void RecordingReceiver::Close() {
  quiran::KernelObject* receiver = receiver_;
  receiver_ = nullptr;
  receiver->CloseObject();
}

}  // namespace kernel_check
