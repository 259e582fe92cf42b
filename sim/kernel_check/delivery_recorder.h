// The receive callback that the checks' own receivers carry, and what it saw. One per
// process and never destroyed: a kernel that calls a callback late must find it alive.
#pragma once

#include "quiran_bridge/kernel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kernel_check {

struct Delivery {
  quiran::KernelObject* receiver = nullptr;
  std::uint32_t message_class = 0;
  std::uint32_t message_id = 0;
  void* payload = nullptr;
  std::uint32_t size = 0;
  std::thread::id thread;
};

/// How long a check waits for a message that must not arrive, after a later one did.
constexpr std::chrono::milliseconds QuietPeriod{200};

class DeliveryRecorder {
 public:
  static DeliveryRecorder& Instance();

  static std::int32_t ULK_CALL Callback(quiran::KernelObject* receiver, std::uint32_t message_class,
                                        std::uint32_t message_id, std::uint32_t, std::uint32_t,
                                        std::uint32_t, void* payload, std::uint32_t size) noexcept;

  /// Forgets every delivery and the state of the last CloseObject: each check starts
  /// afresh, also where checks share one process.
  void Reset();
  /// The first deliveries, in order (at most a few thousand are kept).
  std::vector<Delivery> deliveries() const;
  /// Messages of the class that reached `receiver` (any receiver for null).
  std::size_t Count(const quiran::KernelObject* receiver, std::uint32_t message_class) const;
  std::size_t total() const;
  /// Waits until `count` messages of the class have reached `receiver` (any receiver for
  /// null); false when the delivery limit ran out.
  bool WaitFor(const quiran::KernelObject* receiver, std::uint32_t message_class,
               std::size_t count) const;

  // For the quiescence of CloseObject.
  /// The next callback waits, once it runs, until CloseObject has been called and then
  /// a little longer, so that a CloseObject that returns without waiting for it is seen.
  void ArmHold();
  /// Waits until the held callback runs; false when the delivery limit ran out.
  bool WaitForHeld() const;
  /// Called right before CloseObject: the held callback goes on.
  void CloseCalled();
  /// Called right after CloseObject returned.
  void Closed();
  std::uint32_t in_progress() const { return in_progress_.load(); }
  /// Callbacks that began after CloseObject returned.
  std::uint32_t started_after_close() const { return started_after_close_.load(); }
  /// Callbacks that began before CloseObject returned and ended after.
  std::uint32_t ran_past_close() const { return ran_past_close_.load(); }

 private:
  DeliveryRecorder() = default;
  void Record(const Delivery& delivery);
  std::size_t CountLocked(const quiran::KernelObject* receiver, std::uint32_t message_class) const;
  void Hold();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Delivery> kept_;  // guarded by mutex_
  std::size_t total_ = 0;       // guarded by mutex_
  bool hold_armed_ = false;     // guarded by mutex_
  bool held_ = false;           // guarded by mutex_
  bool close_called_ = false;   // guarded by mutex_
  std::atomic<bool> closed_{false};
  std::atomic<std::uint32_t> in_progress_{0};
  std::atomic<std::uint32_t> started_after_close_{0};
  std::atomic<std::uint32_t> ran_past_close_{0};
};

/// A receiver as the module makes one (CreateChildObject with iid 9, both properties,
/// FinishObjectCreation), carrying DeliveryRecorder::Callback or another callback; closed
/// again on every path.
class RecordingReceiver {
 public:
  explicit RecordingReceiver(quiran::KernelObject* root,
                             quiran::ReceiveCallback callback = &DeliveryRecorder::Callback);
  ~RecordingReceiver();
  RecordingReceiver(const RecordingReceiver&) = delete;
  RecordingReceiver& operator=(const RecordingReceiver&) = delete;

  quiran::KernelObject* object() const { return receiver_; }
  /// AddMessageHandler as the module calls it; a negative result fails the check.
  void Register(std::uint32_t message_class);
  /// CloseObject now rather than at destruction.
  void Close();
  /// Forgets the receiver without closing it (the check closed it itself).
  void Detach() { receiver_ = nullptr; }

 private:
  void Create();

  quiran::KernelObject* root_;
  quiran::ReceiveCallback callback_;
  quiran::KernelObject* receiver_ = nullptr;
};

}  // namespace kernel_check
