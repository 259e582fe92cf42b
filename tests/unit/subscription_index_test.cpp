#include "bridge/subscription_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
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

}  // namespace
