// The host's message sink: records every OnMessage (a copy of the key, the storage
// pointer, and what it read through the view for the configured paths), runs the handler
// that the test gives while the view is valid, and detects calls that overlap, which the
// module must never make on one bridge.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/message_key.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/counted_host_object.h"
#include "sim/host/host_variant.h"
#include "sim/kernel/annotated_mutex.h"
#include "sim/kernel/bounded_record.h"
#include "sim/kernel/text_functions.h"
#include "ulk/rtl/variant.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace sim {

/// What a variant held, copied out of it so that it outlives the variant.
struct ValueRecord {
  std::uint32_t kind = ulk::EmptyKind;
  /// Int32Kind sign-extended, Int64Kind as it is; 0 for the other kinds.
  std::int64_t integer = 0;
  /// StringKind and WideStringKind: every unit of the string, zeros included.
  std::u16string text;
  /// ByteVectorKind.
  std::vector<std::uint8_t> bytes;

  static ValueRecord Empty() { return ValueRecord{}; }
  static ValueRecord Int32(std::int32_t value) { return {ulk::Int32Kind, value, {}, {}}; }
  static ValueRecord Int64(std::int64_t value) { return {ulk::Int64Kind, value, {}, {}}; }
  static ValueRecord Text(std::u16string value) {
    return {ulk::WideStringKind, 0, std::move(value), {}};
  }
  static ValueRecord Bytes(std::vector<std::uint8_t> value) {
    return {ulk::ByteVectorKind, 0, {}, std::move(value)};
  }
};

bool operator==(const ValueRecord& a, const ValueRecord& b);
inline bool operator!=(const ValueRecord& a, const ValueRecord& b) {
  return !(a == b);
}
/// Readable in test failures: "int32 -2", "wide string u\"ab\"", "bytes {01 02}".
std::ostream& operator<<(std::ostream& stream, const ValueRecord& value);

/// The record of what `value` holds. Reads only: frees nothing.
ValueRecord RecordOf(const ulk::variant_t& value);

/// One GetValue call through a view.
struct PathRead {
  std::u16string path;
  ulk::Result result = ulk::ResultOk;
  /// The variant after the call.
  ValueRecord value;
};

bool operator==(const PathRead& a, const PathRead& b);
inline bool operator!=(const PathRead& a, const PathRead& b) {
  return !(a == b);
}
std::ostream& operator<<(std::ostream& stream, const PathRead& read);

/// Reads `path` into the caller's `value`, which keeps what GetValue left in it.
inline PathRead ReadPath(ulk::IStorage* storage, const std::u16string& path,
                         ulk::variant_t& value) {
  const WideString wide = ToWide(path);
  PathRead read;
  read.path = path;
  read.result = storage->GetValue(wide.c_str(), &value);
  read.value = RecordOf(value);
  return read;
}

/// Reads `path` into a fresh host variant and disposes of it again.
inline PathRead ReadPath(ulk::IStorage* storage, const std::u16string& path) {
  HostVariant value;
  return ReadPath(storage, path, *value);
}

/// One OnMessage call. The storage pointer is for comparison only: the view is gone once
/// the call has returned.
struct ReceivedMessage {
  kd::MessageKey key{0, 0};
  ulk::IStorage* storage = nullptr;
  /// The configured paths as read during the call, in order; none for a null storage.
  std::vector<PathRead> reads;
};

/// Thread-safe. The sink takes no lock around the handler or the reads, so overlapping
/// calls really overlap and are counted.
class MessageSink final : public CountedHostObject<kd::IQuiranMessageSink> {
 public:
  /// Runs inside OnMessage, on the module's (kernel) thread, with the bridge's lock held.
  using Handler = std::function<void(const kd::MessageKey& key, ulk::IStorage* storage)>;
  /// Reads one configured path through the view.
  using PathReader = std::function<PathRead(ulk::IStorage* storage, const std::u16string& path)>;

  MessageSink() : CountedHostObject(kd::IQuiranMessageSinkInterfaceId) {}

  ulk::Result ULK_CALL OnMessage(const kd::MessageKey* key,
                                 ulk::IStorage* storage) noexcept override;

  void SetHandler(Handler handler);
  /// Paths that every later OnMessage reads, in order and each into a fresh host
  /// variant, before the handler runs; none stops the reading.
  void SetReadPaths(std::vector<std::u16string> paths) {
    // Bound here, in the test's program: disposing of a variant frees through the
    // process heap that the program links, and the host kit links none.
    SetReadPaths(std::move(paths), [](ulk::IStorage* storage, const std::u16string& path) {
      return ReadPath(storage, path);
    });
  }
  void SetReadPaths(std::vector<std::u16string> paths, PathReader reader);
  /// What OnMessage returns; the module ignores it.
  void set_result(ulk::Result result) { result_ = result; }

  std::vector<ReceivedMessage> messages() const;
  /// Every OnMessage since the last ClearMessages, kept or not.
  std::size_t message_count() const;
  void ClearMessages();
  /// Off, calls are only counted and the configured paths are not read.
  void set_recording(bool enabled);
  /// Keeps only the first `limit` messages since the last ClearMessages and counts the
  /// rest, so that a long run holds steady memory: DefaultRecordLimit unless set,
  /// NoRecordLimit for all.
  void set_message_limit(std::size_t limit);
  /// OnMessage calls that began while another was still running.
  std::uint32_t overlapping_calls() const { return overlapping_calls_.load(); }
  std::uint32_t max_concurrent_calls() const { return max_concurrent_calls_.load(); }
  std::uint32_t calls_in_progress() const { return in_progress_.load(); }
  /// From inside a handler: waits until another OnMessage begins or `limit` has passed,
  /// and says whether one began. A module that serialises its sink calls lets none in,
  /// so a probe of this kind catches one that does not every time, not by chance.
  bool WaitForOverlappingCall(std::chrono::milliseconds limit) const;
  /// OnMessage calls with a null key, recorded with key (0, 0).
  std::uint32_t null_key_calls() const { return null_key_calls_.load(); }

 private:
  std::atomic<ulk::Result> result_{ulk::ResultOk};
  std::atomic<std::uint32_t> in_progress_{0};
  std::atomic<std::uint32_t> overlapping_calls_{0};
  std::atomic<std::uint32_t> max_concurrent_calls_{0};
  std::atomic<std::uint32_t> null_key_calls_{0};
  std::atomic<bool> recording_{true};
  mutable Mutex handler_mutex_;
  Handler handler_ ULK_GUARDED_BY(handler_mutex_);
  std::vector<std::u16string> paths_ ULK_GUARDED_BY(handler_mutex_);
  PathReader reader_ ULK_GUARDED_BY(handler_mutex_);
  mutable Mutex messages_mutex_;
  // Its entries only under messages_mutex_; its switches and counts are atomics, read
  // without it.
  BoundedRecord<ReceivedMessage> messages_;
};

}  // namespace sim
