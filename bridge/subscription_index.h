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

  /// The multiplier of every index until its keys crowd one run of slots.
  static constexpr std::uint64_t FixedMultiplier = 0x9E3779B97F4A7C15u;
  /// The longest run of used slots that the index keeps under one multiplier. Keys spread
  /// by a good hash stay far below it in any table (under 70 at half load); keys chosen
  /// against the multiplier reach it, and the index then lays itself out anew under a
  /// multiplier drawn for this process.
  static constexpr std::size_t MaxRun = 128;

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
    for (std::size_t slot = Home(word, multiplier_, shift_);; slot = (slot + 1) & mask_) {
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
  /// The most slots that one lookup of an absent key visits: the longest run of used
  /// slots. For tests and benchmarks.
  std::size_t LongestRun() const;

 private:
  // The key as one word: a lookup compares it in one instruction.
  struct Slot {
    std::uint64_t word;
    bool used;
    /// In the first and the last slot of a run of used slots, the run's length; 0 in a
    /// free slot. It fills what was padding, so a slot is no larger. (A run of 2^32 slots
    /// would need a table of 64 GiB.)
    std::uint32_t run;
  };

  static std::uint64_t Word(const MessageKey& key) {
    return (std::uint64_t{key.message_class} << 32) | key.message_id;
  }
  static std::size_t Home(std::uint64_t word, std::uint64_t multiplier, unsigned shift) {
    // Multiplicative hashing, the slot taken from the top bits of the product: each of
    // them depends on every bit of the key, so keys that differ only in their upper bits
    // (classes in ranges, ids in steps) spread as well as any; keys in steps spread
    // evenly. The low bits of a product would depend on the key's low bits alone.
    return static_cast<std::size_t>((word * multiplier) >> shift);
  }
  /// Puts `word` in its slot; returns the length of the run of used slots it joined.
  static std::size_t Place(Slot* slots, std::size_t mask, std::uint64_t multiplier, unsigned shift,
                           std::uint64_t word);
  /// Places the used slots of `from` (`count` of them) in `slots`; returns the longest run.
  static std::size_t Refill(Slot* slots, std::size_t mask, std::uint64_t multiplier, unsigned shift,
                            const Slot* from, std::size_t count);
  static std::size_t LongestRun(const Slot* slots, std::size_t mask);
  /// Lays the keys out under fresh multipliers until no run is longer than MaxRun. Only
  /// speed is at stake: when no table can be had, the index stays as it is.
  void Rekey() noexcept;

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;  ///< capacity - 1, capacity a power of two
  unsigned shift_ = 64;   ///< 64 - log2(capacity)
  std::size_t count_ = 0;
  std::uint64_t multiplier_ = FixedMultiplier;
  /// MaxRun, or more once no multiplier kept the runs within it.
  std::size_t run_limit_ = MaxRun;
};

}  // namespace kd
