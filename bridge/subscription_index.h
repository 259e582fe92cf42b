// A hash set of message keys for the lookup on every message: open addressing with
// linear probing, at most half full, never shrinking. It keeps no order: the bridge
// registers by class, from a structure of its own.
#pragma once

#include "quiran_bridge/message_key.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kd {

class SubscriptionIndex {
 public:
  SubscriptionIndex() = default;
  SubscriptionIndex(const SubscriptionIndex&) = delete;
  SubscriptionIndex& operator=(const SubscriptionIndex&) = delete;

  /// Adds `key` unless present. Throws std::bad_alloc when the table cannot grow; the
  /// index is then as it was. After `Reserve(n)` it does not throw while size() < n.
  void Insert(const MessageKey& key);

  /// Room for `count` keys in all, so that inserting up to there cannot fail. Throws
  /// std::bad_alloc when the table cannot grow; the index is then as it was.
  void Reserve(std::size_t count);

  bool Contains(const MessageKey& key) const {
    if (count_ == 0) {
      return false;
    }
    for (std::size_t slot = Home(key, mask_);; slot = (slot + 1) & mask_) {
      const Slot& entry = slots_[slot];
      if (!entry.used) {
        return false;
      }
      if (entry.key == key) {
        return true;
      }
    }
  }

  std::size_t size() const { return count_; }

  /// The most slots that one lookup of a present key visits: what a poor spread of the
  /// keys would show first. For tests and benchmarks.
  std::size_t LongestProbe() const;

 private:
  struct Slot {
    MessageKey key;
    bool used;
  };

  static std::size_t Home(const MessageKey& key, std::size_t mask) {
    std::uint64_t word = (std::uint64_t{key.message_class} << 32) | key.message_id;
    // MurmurHash3's 64-bit finaliser: every bit of the key reaches every bit of the
    // slot, so keys that differ only in their upper bits (classes in ranges, ids in
    // steps) spread as well as any. One multiplication alone leaves the low bits to the
    // low bits of the key.
    word ^= word >> 33;
    word *= 0xFF51AFD7ED558CCDu;
    word ^= word >> 33;
    word *= 0xC4CEB9FE1A85EC53u;
    word ^= word >> 33;
    return static_cast<std::size_t>(word) & mask;
  }
  static void Place(Slot* slots, std::size_t mask, const MessageKey& key);

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;  ///< capacity - 1, capacity a power of two
  std::size_t count_ = 0;
};

}  // namespace kd
