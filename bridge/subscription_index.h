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
    const std::uint64_t word = Word(key);
    for (std::size_t slot = Home(word, shift_);; slot = (slot + 1) & mask_) {
      const Slot& entry = slots_[slot];
      if (!entry.used) {
        return false;
      }
      if (entry.word == word) {
        return true;
      }
    }
  }

  std::size_t size() const { return count_; }

  /// The most slots that one lookup of a present key visits: what a poor spread of the
  /// keys would show first. For tests and benchmarks.
  std::size_t LongestProbe() const;

 private:
  // The key as one word: a lookup compares it in one instruction.
  struct Slot {
    std::uint64_t word;
    bool used;
  };

  static std::uint64_t Word(const MessageKey& key) {
    return (std::uint64_t{key.message_class} << 32) | key.message_id;
  }
  static std::size_t Home(std::uint64_t word, unsigned shift) {
    // Multiplicative hashing, the slot taken from the top bits of the product: each of
    // them depends on every bit of the key, so keys that differ only in their upper bits
    // (classes in ranges, ids in steps) spread as well as any; keys in steps spread
    // evenly. The low bits of a product would depend on the key's low bits alone.
    return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15u) >> shift);
  }
  static void Place(Slot* slots, std::size_t mask, unsigned shift, std::uint64_t word);

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;  ///< capacity - 1, capacity a power of two
  unsigned shift_ = 64;   ///< 64 - log2(capacity)
  std::size_t count_ = 0;
};

}  // namespace kd
