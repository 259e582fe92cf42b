// The bounded list behind each of the kit's records (kernel calls, text calls, messages,
// service requests): every entry is counted, but only the first `limit` since the last
// Clear are kept, and none while recording is off, so that a long run holds steady memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

/// What every record keeps unless told otherwise: enough for any test that reads a
/// record, small enough that a run of millions of calls stays within a few megabytes.
inline constexpr std::size_t DefaultRecordLimit = 10000;
/// A limit that keeps everything.
inline constexpr std::size_t NoRecordLimit = SIZE_MAX;

/// Not locked: its owner guards the entries. The switches and counts are atomic so that
/// an owner can ask `Wants()` before it builds an entry, without its lock.
template <class Entry>
class BoundedRecord {
 public:
  /// Keeps `entry` if recording is on and fewer than the limit are kept. Never throws:
  /// an entry that finds no memory is dropped and counted.
  bool Add(Entry&& entry) noexcept {
    ++offered_;
    if (!Wants()) {
      return false;
    }
    try {
      entries_.push_back(std::move(entry));
    } catch (...) {
      ++lost_;
      return false;
    }
    kept_ = entries_.size();
    return true;
  }

  /// Whether the next entry would be kept (recording on, the limit not reached).
  bool Wants() const { return enabled_.load() && kept_.load() < limit_.load(); }

  const std::vector<Entry>& entries() const { return entries_; }
  /// Entries offered since the last Clear, kept or not.
  std::size_t offered() const { return offered_.load(); }
  /// Entries kept now.
  std::size_t kept() const { return kept_.load(); }
  /// Entries that found no memory to be kept in.
  std::size_t lost() const { return lost_.load(); }

  void Clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    kept_ = 0;
    offered_ = 0;
    lost_ = 0;
  }

  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_.load(); }
  /// Keeps at most `limit` entries from now; those kept beyond it already stay.
  void set_limit(std::size_t limit) { limit_ = limit; }
  std::size_t limit() const { return limit_.load(); }

 private:
  std::vector<Entry> entries_;
  std::atomic<bool> enabled_{true};
  std::atomic<std::size_t> limit_{DefaultRecordLimit};
  std::atomic<std::size_t> kept_{0};
  std::atomic<std::size_t> offered_{0};
  std::atomic<std::size_t> lost_{0};
};

}  // namespace sim
