#include "sim/host/message_sink.h"

namespace sim {

ulk::Result ULK_CALL MessageSink::OnMessage(const kd::MessageKey* key,
                                            ulk::IStorage* storage) noexcept {
  const std::uint32_t running = ++in_progress_;
  if (running > 1) {
    ++overlapping_calls_;
  }
  std::uint32_t highest = max_concurrent_calls_.load();
  while (running > highest && !max_concurrent_calls_.compare_exchange_weak(highest, running)) {
  }

  ReceivedMessage message;
  if (key != nullptr) {
    message.key = *key;
  } else {
    ++null_key_calls_;
  }
  message.storage = storage;
  // Configured paths will be read into the message's values here, while the view is
  // valid, before the test's handler runs.
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    messages_.push_back(message);
  }

  Handler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex_);
    handler = handler_;
  }
  if (handler) {
    handler(message.key, storage);
  }
  --in_progress_;
  return result_.load();
}

void MessageSink::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  handler_ = std::move(handler);
}

std::vector<ReceivedMessage> MessageSink::messages() const {
  std::lock_guard<std::mutex> lock(messages_mutex_);
  return messages_;
}

std::size_t MessageSink::message_count() const {
  std::lock_guard<std::mutex> lock(messages_mutex_);
  return messages_.size();
}

void MessageSink::ClearMessages() {
  std::lock_guard<std::mutex> lock(messages_mutex_);
  messages_.clear();
}

}  // namespace sim
