// The host's message sink: records every OnMessage (a copy of the key, the storage
// pointer), runs the handler that the test gives while the view is valid, and detects
// calls that overlap, which the module must never make on one bridge.
#pragma once

#include "contracts/message_key.h"
#include "contracts/quiran_services.h"
#include "contracts/result_codes.h"
#include "contracts/storage.h"
#include "sim/host/counted_host_object.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

/// One OnMessage call. The storage pointer is for comparison only: the view is gone once
/// the call has returned.
struct ReceivedMessage {
  kd::MessageKey key{0, 0};
  ulk::IStorage* storage = nullptr;
  // Values read through the view for configured paths will be kept here, once the
  // host's variant type exists (see OnMessage).
};

/// Thread-safe. The sink takes no lock around the handler, so overlapping calls really
/// overlap and are counted.
class MessageSink final : public CountedHostObject<kd::IQuiranMessageSink> {
 public:
  /// Runs inside OnMessage, on the module's (kernel) thread, with the bridge's lock held.
  using Handler = std::function<void(const kd::MessageKey& key, ulk::IStorage* storage)>;

  MessageSink() : CountedHostObject(ulk::IQuiranMessageSinkInterfaceId) {}

  ulk::Result ULK_CALL OnMessage(const kd::MessageKey* key,
                                 ulk::IStorage* storage) noexcept override;

  void SetHandler(Handler handler);
  /// What OnMessage returns; the module ignores it.
  void set_result(ulk::Result result) { result_ = result; }

  std::vector<ReceivedMessage> messages() const;
  std::size_t message_count() const;
  void ClearMessages();
  /// OnMessage calls that began while another was still running.
  std::uint32_t overlapping_calls() const { return overlapping_calls_.load(); }
  std::uint32_t max_concurrent_calls() const { return max_concurrent_calls_.load(); }
  std::uint32_t calls_in_progress() const { return in_progress_.load(); }
  /// OnMessage calls with a null key, recorded with key (0, 0).
  std::uint32_t null_key_calls() const { return null_key_calls_.load(); }

 private:
  std::atomic<ulk::Result> result_{ulk::ResultOk};
  std::atomic<std::uint32_t> in_progress_{0};
  std::atomic<std::uint32_t> overlapping_calls_{0};
  std::atomic<std::uint32_t> max_concurrent_calls_{0};
  std::atomic<std::uint32_t> null_key_calls_{0};
  mutable std::mutex handler_mutex_;
  Handler handler_;  // guarded by handler_mutex_
  mutable std::mutex messages_mutex_;
  std::vector<ReceivedMessage> messages_;  // guarded by messages_mutex_
};

}  // namespace sim
