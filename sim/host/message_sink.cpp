#include "sim/host/message_sink.h"

#include <iomanip>
#include <ostream>
#include <thread>

namespace sim {

namespace {

// Printable ASCII goes out as it is; a quote, a backslash or any other unit becomes an escape of
// four hex digits, so a line feed prints as \x000a and a surrogate pair as two escapes. Base and
// fill are restored because, unlike the width, they would stick to the caller's stream.
void PrintText(std::ostream& stream, const std::u16string& text) {
  stream << "u\"";
  for (const char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
      stream << static_cast<char>(unit);
    } else {
      stream << "\\x" << std::hex << std::setw(4) << std::setfill('0')
             << static_cast<unsigned>(unit) << std::dec << std::setfill(' ');
    }
  }
  stream << '"';
}

}  // namespace

bool operator==(const ValueRecord& a, const ValueRecord& b) {
  // Fields that do not belong to the kind stay at their defaults in RecordOf, so comparing them
  // all does no harm. The same text under StringKind and WideStringKind still differs.
  return a.kind == b.kind && a.integer == b.integer && a.text == b.text && a.bytes == b.bytes;
}

std::ostream& operator<<(std::ostream& stream, const ValueRecord& value) {
  switch (value.kind) {
    case ulk::EmptyKind:
      stream << "empty";
      break;
    case ulk::Int32Kind:
      stream << "int32 " << value.integer;
      break;
    case ulk::Int64Kind:
      stream << "int64 " << value.integer;
      break;
    case ulk::StringKind:
    case ulk::WideStringKind:
      stream << (value.kind == ulk::StringKind ? "string " : "wide string ");
      PrintText(stream, value.text);
      break;
    case ulk::ByteVectorKind:
      stream << "bytes {";
      for (std::size_t i = 0; i < value.bytes.size(); ++i) {
        stream << (i == 0 ? "" : " ") << std::hex << std::setw(2) << std::setfill('0')
               << static_cast<unsigned>(value.bytes[i]) << std::dec << std::setfill(' ');
      }
      stream << '}';
      break;
    default:
      stream << "kind " << value.kind;
      break;
  }
  return stream;
}

ValueRecord RecordOf(const ulk::variant_t& value) {
  ValueRecord record;
  record.kind = value.kind();
  switch (value.kind()) {
    case ulk::Int32Kind:
      record.integer = value.int32_value();
      break;
    case ulk::Int64Kind:
      record.integer = value.int64_value();
      break;
    case ulk::StringKind:
    case ulk::WideStringKind: {
      const ulk::wstring_t& text = value.string_value();
      record.text = ToU16(text.data(), text.length());
      break;
    }
    case ulk::ByteVectorKind: {
      const ulk::vector_t& bytes = value.bytes_value();
      record.bytes.assign(bytes.begin(), bytes.end());
      break;
    }
    // Other kinds keep only their number, so two variants of one such kind compare equal whatever
    // they hold.
    default:
      break;
  }
  return record;
}

bool operator==(const PathRead& a, const PathRead& b) {
  return a.path == b.path && a.result == b.result && a.value == b.value;
}

std::ostream& operator<<(std::ostream& stream, const PathRead& read) {
  PrintText(stream, read.path);
  // The base must return to decimal before the value is printed, or an int32 of 16 would read as
  // 10.
  return stream << " -> 0x" << std::hex << static_cast<std::uint32_t>(read.result) << std::dec
                << ", " << read.value;
}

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

  Handler handler;
  std::vector<std::u16string> paths;
  PathReader reader;
  {
    MutexLock lock(handler_mutex_);
    handler = handler_;
    paths = paths_;
    reader = reader_;
  }
  const bool recording = recording_.load();
  // Read while the view is valid, before the test's handler runs.
  if (recording && storage != nullptr && reader) {
    for (const std::u16string& path : paths) {
      message.reads.push_back(reader(storage, path));
    }
  }
  {
    MutexLock lock(messages_mutex_);
    ReceivedMessage kept = recording && messages_.Wants() ? message : ReceivedMessage{};
    messages_.Add(std::move(kept));
  }

  if (handler) {
    handler(message.key, storage);
  }
  --in_progress_;
  return result_.load();
}

bool MessageSink::WaitForOverlappingCall(std::chrono::milliseconds limit) const {
  // Only overlaps after this point count, so a handler whose own call was an overlap waits for a
  // further one.
  const std::uint32_t before = overlapping_calls_.load();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (overlapping_calls_.load() == before) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MessageSink::SetHandler(Handler handler) {
  MutexLock lock(handler_mutex_);
  handler_ = std::move(handler);
}

void MessageSink::SetReadPaths(std::vector<std::u16string> paths, PathReader reader) {
  MutexLock lock(handler_mutex_);
  paths_ = std::move(paths);
  reader_ = std::move(reader);
}

std::vector<ReceivedMessage> MessageSink::messages() const {
  MutexLock lock(messages_mutex_);
  return messages_.entries();
}

std::size_t MessageSink::message_count() const {
  MutexLock lock(messages_mutex_);
  return messages_.offered();
}

void MessageSink::ClearMessages() {
  MutexLock lock(messages_mutex_);
  messages_.Clear();
}

void MessageSink::set_recording(bool enabled) {
  recording_.store(enabled);
  messages_.set_enabled(enabled);
}

void MessageSink::set_message_limit(std::size_t limit) {
  messages_.set_limit(limit);
}

}  // namespace sim
