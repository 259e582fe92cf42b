#include "bridge/subscription_index.h"

#include <atomic>
#include <chrono>
#include <new>
#include <random>
#include <utility>

namespace kd {

namespace {
// Room for a few classes of messages before the first growth.
constexpr std::size_t FirstCapacity = 16;
// Fresh multipliers tried before the index keeps what it has.
constexpr int RekeyAttempts = 4;

std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Drawn once per process, so that a host cannot know the multipliers in advance. The
// random device may be missing or fail; the clock and the addresses still differ.
std::uint64_t ProcessSeed() noexcept {
  static const std::uint64_t seed = [] {
    static const char anchor = 0;
    const char local = 0;
    std::uint64_t value =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        Mix(reinterpret_cast<std::uintptr_t>(&anchor)) ^
        Mix(reinterpret_cast<std::uintptr_t>(&local) + 1);
    try {
      std::random_device device;
      value ^= Mix((std::uint64_t{device()} << 32) | device());
    } catch (...) {
    }
    return value;
  }();
  return seed;
}

// Odd: a product by it loses no bit of the key.
std::uint64_t FreshMultiplier() noexcept {
  static std::atomic<std::uint32_t> draws{0};
  return Mix(ProcessSeed() + 0x9E3779B97F4A7C15u * (draws.fetch_add(1) + 1u)) | 1u;
}
}  // namespace

std::size_t SubscriptionIndex::Place(Slot* slots, std::size_t mask, std::uint64_t multiplier,
                                     unsigned shift, std::uint64_t word) {
  std::size_t slot = Home(word, multiplier, shift);
  while (slots[slot].used) {
    slot = (slot + 1) & mask;
  }
  // The neighbours of a free slot are the last slot of the run before it and the first
  // of the run after it, which hold their runs' lengths; a free slot holds 0.
  const std::size_t left = slots[(slot - 1) & mask].run;
  const std::size_t right = slots[(slot + 1) & mask].run;
  const auto run = static_cast<std::uint32_t>(left + 1 + right);
  slots[slot] = Slot{word, true, run};
  slots[(slot - left) & mask].run = run;
  slots[(slot + right) & mask].run = run;
  return run;
}

std::size_t SubscriptionIndex::Refill(Slot* slots, std::size_t mask, std::uint64_t multiplier,
                                      unsigned shift, const Slot* from, std::size_t count) {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (from[i].used) {
      const std::size_t run = Place(slots, mask, multiplier, shift, from[i].word);
      longest = run > longest ? run : longest;
    }
  }
  return longest;
}

std::size_t SubscriptionIndex::LongestRun(const Slot* slots, std::size_t mask) {
  // Start after an empty slot, so that no run is split by the wrap-around.
  std::size_t start = 0;
  while (slots[start].used) {
    ++start;
  }
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t i = 1; i <= mask + 1; ++i) {
    run = (run + 1) * static_cast<std::size_t>(slots[(start + i) & mask].used);
    longest = run > longest ? run : longest;
  }
  return longest;
}

std::size_t SubscriptionIndex::LongestProbe() const {
  std::size_t longest = 0;
  for (std::size_t slot = 0; slots_ && slot <= mask_; ++slot) {
    if (slots_[slot].used) {
      const std::size_t probes =
          ((slot - Home(slots_[slot].word, multiplier_, shift_)) & mask_) + 1;
      longest = probes > longest ? probes : longest;
    }
  }
  return longest;
}

std::size_t SubscriptionIndex::LongestRun() const {
  return slots_ ? LongestRun(slots_.get(), mask_) : 0;
}

void SubscriptionIndex::Reserve(std::size_t count) {
  const std::size_t capacity = slots_ ? mask_ + 1 : 0;
  if (count * 2 <= capacity) {
    return;
  }
  std::size_t grown = capacity == 0 ? FirstCapacity : capacity * 2;
  while (count * 2 > grown) {
    grown *= 2;
  }
  unsigned shift = 64;
  for (std::size_t rest = grown; rest > 1; rest /= 2) {
    --shift;
  }
  std::unique_ptr<Slot[]> slots(new Slot[grown]());  // throws before anything changes
  const std::size_t longest =
      Refill(slots.get(), grown - 1, multiplier_, shift, slots_.get(), capacity);
  slots_ = std::move(slots);
  mask_ = grown - 1;
  shift_ = shift;
  if (longest > run_limit_) {
    Rekey();
  }
}

void SubscriptionIndex::Insert(const MessageKey& key) {
  if (Contains(key)) {
    return;
  }
  Reserve(count_ + 1);
  const std::size_t run = Place(slots_.get(), mask_, multiplier_, shift_, Word(key));
  ++count_;
  if (run > run_limit_) {
    Rekey();
  }
}

void SubscriptionIndex::Rekey() noexcept {
  const std::size_t capacity = mask_ + 1;
  for (int attempt = 0; attempt < RekeyAttempts; ++attempt) {
    std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[capacity]());
    if (!slots) {
      return;
    }
    const std::uint64_t multiplier = FreshMultiplier();
    const std::size_t longest =
        Refill(slots.get(), mask_, multiplier, shift_, slots_.get(), capacity);
    if (longest <= MaxRun) {
      slots_ = std::move(slots);
      multiplier_ = multiplier;
      run_limit_ = MaxRun;
      return;
    }
  }
  // No multiplier helped: try again only once the runs are twice as long.
  run_limit_ = 2 * LongestRun();
}

}  // namespace kd
