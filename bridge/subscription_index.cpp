/*
 * Builds and grows the table that Contains probes. Insert and Reserve both write through Place;
 * growth places every stored word anew, because its home slot depends on the shift.
 */
#include "bridge/subscription_index.h"

#include <utility>

namespace kd {

namespace {
// Room for a few classes of messages before the first growth.
constexpr std::size_t FirstCapacity = 16;
}  // namespace

// Needs a free slot to end its loop and a word not yet in the table, as it checks for no
// duplicate.
void SubscriptionIndex::Place(Slot* slots, std::size_t mask, unsigned shift, std::uint64_t word) {
  std::size_t slot = Home(word, shift);
  while (slots[slot].used) {
    slot = (slot + 1) & mask;
  }
  slots[slot] = Slot{word, true};
}

std::size_t SubscriptionIndex::LongestProbe() const {
  std::size_t longest = 0;
  for (std::size_t slot = 0; slots_ && slot <= mask_; ++slot) {
    if (slots_[slot].used) {
      // The mask undoes wrap-around: home 14, slot 1, mask 15 give 3, so 4 probes.
      const std::size_t probes = ((slot - Home(slots_[slot].word, shift_)) & mask_) + 1;
      longest = probes > longest ? probes : longest;
    }
  }
  return longest;
}

void SubscriptionIndex::Reserve(std::size_t count) {
  const std::size_t capacity = slots_ ? mask_ + 1 : 0;
  // 16 slots take 8 keys; a ninth needs 18 and doubles them.
  if (count * 2 <= capacity) {
    return;
  }
  std::size_t grown = capacity == 0 ? FirstCapacity : capacity * 2;
  while (count * 2 > grown) {
    grown *= 2;
  }
  // For 16 slots, four halvings leave 60, so Home yields 0 to 15.
  unsigned shift = 64;
  for (std::size_t rest = grown; rest > 1; rest /= 2) {
    --shift;
  }
  std::unique_ptr<Slot[]> slots(new Slot[grown]());  // throws before anything changes
  for (std::size_t i = 0; i < capacity; ++i) {
    if (slots_[i].used) {
      Place(slots.get(), grown - 1, shift, slots_[i].word);
    }
  }
  slots_ = std::move(slots);
  mask_ = grown - 1;
  shift_ = shift;
}

void SubscriptionIndex::Insert(const MessageKey& key) {
  if (Contains(key)) {
    return;
  }
  // Must precede Place: slots_ is null until the first growth.
  Reserve(count_ + 1);
  Place(slots_.get(), mask_, shift_, Word(key));
  ++count_;
}

}  // namespace kd
