#include "bridge/subscription_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(SubscriptionIndex, EmptyHoldsNothing) {
  const kd::SubscriptionIndex index;
  EXPECT_FALSE(index.Contains({0, 0}));
  EXPECT_FALSE(index.Contains({7, 1}));
  EXPECT_EQ(index.size(), 0u);
}

// Keys that share a class, an id, or both halves swapped, through several growths; the
// index agrees with an ordered set at every step.
TEST(SubscriptionIndex, AgreesWithAnOrderedSetThroughGrowth) {
  kd::SubscriptionIndex index;
  std::set<kd::MessageKey> reference;
  std::vector<kd::MessageKey> keys;
  for (std::uint32_t c = 0; c < 40; ++c) {
    keys.push_back({c, 1});
    keys.push_back({1, c});
    keys.push_back({c, 0xFFFFFFFFu - c});
    keys.push_back({0xFFFFFFFFu, c * 0x10000u});
  }
  for (const kd::MessageKey& key : keys) {
    index.Insert(key);
    index.Insert(key);  // again: no change
    reference.insert(key);
    ASSERT_EQ(index.size(), reference.size());
  }
  for (std::uint32_t c = 0; c < 50; ++c) {
    for (const kd::MessageKey probe : {kd::MessageKey{c, 1}, kd::MessageKey{1, c},
                                       kd::MessageKey{c, 2}, kd::MessageKey{c + 100, c}}) {
      EXPECT_EQ(index.Contains(probe), reference.count(probe) != 0)
          << probe.message_class << ", " << probe.message_id;
    }
  }
  for (const kd::MessageKey& key : keys) {
    EXPECT_TRUE(index.Contains(key));
  }
}

// Key sets with structure in their upper bits, as classes in ranges per subsystem and
// ids in steps give them. Inserted one by one with lookups of present and absent keys
// in between, each agrees with an ordered set; and no key lies far from its home slot,
// which is how a hash that drops upper bits shows (every key in one run of slots).
struct StructuredKeys {
  const char* name;
  std::uint32_t count;
  std::function<kd::MessageKey(std::uint32_t)> key;
};

const StructuredKeys kStructuredKeySets[] = {
    {"classes i << 8", 4096,
     [](std::uint32_t i) {
       return kd::MessageKey{i << 8, 1};
     }},
    {"classes i << 16", 4096,
     [](std::uint32_t i) {
       return kd::MessageKey{i << 16, 1};
     }},
    {"classes i << 24", 256,
     [](std::uint32_t i) {
       return kd::MessageKey{i << 24, 1};
     }},
    {"ids i << 8", 4096,
     [](std::uint32_t i) {
       return kd::MessageKey{7, i << 8};
     }},
    {"ids i << 16", 4096,
     [](std::uint32_t i) {
       return kd::MessageKey{7, i << 16};
     }},
    {"ids i << 24", 256,
     [](std::uint32_t i) {
       return kd::MessageKey{7, i << 24};
     }},
    {"both i << 16", 4096,
     [](std::uint32_t i) {
       return kd::MessageKey{i << 16, i << 16};
     }},
    {"both i << 24", 256,
     [](std::uint32_t i) {
       return kd::MessageKey{i << 24, i << 24};
     }},
    {"classes by 24, ids by 16", 4096,
     [](std::uint32_t i) {
       return kd::MessageKey{(i % 64) << 24, (i / 64) << 16};
     }},
};

// Far beyond what any of these sets reaches with a mixing hash (under 30), far below
// what a collapsed one gives (the whole set, 256 or more).
constexpr std::size_t kLongestProbeBound = 64;

TEST(SubscriptionIndex, StructuredKeySetsAgreeWithAnOrderedSetAndSpread) {
  for (const StructuredKeys& set : kStructuredKeySets) {
    SCOPED_TRACE(set.name);
    kd::SubscriptionIndex index;
    std::set<kd::MessageKey> reference;
    std::vector<kd::MessageKey> probes;
    for (std::uint32_t i = 0; i < set.count; ++i) {
      const kd::MessageKey key = set.key(i);
      index.Insert(key);
      reference.insert(key);
      ASSERT_EQ(index.size(), reference.size());
      // The next key of the set, and neighbours that differ in one bit of either half.
      probes = {set.key(i + 1),
                {key.message_class ^ 1u, key.message_id},
                {key.message_class, key.message_id ^ 0x80000000u},
                {key.message_class ^ 0x80000000u, key.message_id}};
      for (const kd::MessageKey& probe : probes) {
        ASSERT_EQ(index.Contains(probe), reference.count(probe) != 0)
            << "after " << i + 1 << " keys: " << probe.message_class << ", " << probe.message_id;
      }
    }
    for (const kd::MessageKey& key : reference) {
      ASSERT_TRUE(index.Contains(key)) << key.message_class << ", " << key.message_id;
    }
    EXPECT_LE(index.LongestProbe(), kLongestProbeBound);
  }
}

// The inverse of an odd number modulo 2^64 (Newton's iteration, each step doubling the
// bits that are right).
std::uint64_t Inverse(std::uint64_t odd) {
  std::uint64_t inverse = odd;
  for (int step = 0; step < 5; ++step) {
    inverse *= 2 - odd * inverse;
  }
  return inverse;
}

// Keys chosen against the fixed multiplier, as a host that knows it may pick them: the
// inverse of the multiplier times i puts every product's top bits at 0 (one home slot for
// all, one probe chain), times i << 48 puts the homes side by side in the final table (one
// run, walked by every absent key homed in it). Either way the index lays itself out anew
// under another multiplier, and no lookup walks more than MaxRun slots.
TEST(SubscriptionIndex, KeysChosenAgainstTheFixedMultiplierShareNoRun) {
  constexpr std::uint32_t Count = 32768;
  const std::uint64_t inverse = Inverse(kd::SubscriptionIndex::FixedMultiplier);
  ASSERT_EQ(inverse * kd::SubscriptionIndex::FixedMultiplier, 1u);
  for (const unsigned spacing : {0u, 48u}) {
    SCOPED_TRACE("i << " + std::to_string(spacing));
    kd::SubscriptionIndex index;
    std::vector<kd::MessageKey> keys;
    for (std::uint32_t i = 0; i < Count; ++i) {
      const std::uint64_t word = inverse * (std::uint64_t{i} << spacing);
      keys.push_back({static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word)});
      index.Insert(keys.back());
    }
    ASSERT_EQ(index.size(), Count);
    for (const kd::MessageKey& key : keys) {
      ASSERT_TRUE(index.Contains(key)) << key.message_class << ", " << key.message_id;
      ASSERT_FALSE(index.Contains({key.message_class, key.message_id ^ 0x80000000u}));
    }
    EXPECT_LE(index.LongestProbe(), kd::SubscriptionIndex::MaxRun);
    EXPECT_LE(index.LongestRun(), kd::SubscriptionIndex::MaxRun);
  }
}

// Reserving keeps the keys, never shrinks, and the keys inserted after it are all found.
TEST(SubscriptionIndex, ReserveKeepsTheKeysAndMakesRoom) {
  kd::SubscriptionIndex index;
  index.Insert({1, 1});
  index.Reserve(1000);
  index.Reserve(10);  // never shrinks
  EXPECT_TRUE(index.Contains({1, 1}));
  EXPECT_EQ(index.size(), 1u);
  for (std::uint32_t i = 2; i <= 1000; ++i) {
    index.Insert({i, i});
  }
  EXPECT_EQ(index.size(), 1000u);
  for (std::uint32_t i = 1; i <= 1000; ++i) {
    EXPECT_TRUE(index.Contains({i, i}));
  }
  EXPECT_FALSE(index.Contains({1001, 1001}));
}

}  // namespace
