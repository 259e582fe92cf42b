// The subscription index alone: the cost of one insert, one lookup of a present key and
// one of an absent key, for key sets spread at random and for sets with structure only
// in their upper bits (classes in ranges, ids in steps). A structured set should cost
// what a spread one does; a hash that drops upper bits makes it cost the whole set.
// Each row's counter `per_op` is the time of one operation; `longest_probe` is the
// most slots one lookup visits.
//
//   subscription_index_bench [benchmark flags]
#include "bridge/subscription_index.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

enum KeySet : std::int64_t { Spread, Classes8, Classes16, Classes24, Ids16, Both16, Grid };

const char* const kKeySetNames[] = {"spread",  "classes<<8", "classes<<16", "classes<<24",
                                    "ids<<16", "both<<16",   "grid"};

/// `count` distinct keys of the set (the sets shifted by 24 hold 256 at most).
std::vector<kd::MessageKey> Keys(std::int64_t set, std::size_t count) {
  std::vector<kd::MessageKey> keys;
  std::mt19937 random(12345);
  for (std::uint32_t i = 0; keys.size() < count; ++i) {
    switch (set) {
      case Spread:
        keys.push_back(
            {static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random())});
        break;
      case Classes8:
        keys.push_back({i << 8, 1});
        break;
      case Classes16:
        keys.push_back({i << 16, 1});
        break;
      case Classes24:
        keys.push_back({(i % 256) << 24, i / 256});
        break;
      case Ids16:
        keys.push_back({7, i << 16});
        break;
      case Both16:
        keys.push_back({i << 16, i << 16});
        break;
      default:
        keys.push_back({(i % 64) << 24, (i / 64) << 16});
        break;
    }
  }
  return keys;
}

/// Absent keys like the present ones: each present key with its top id bit flipped.
std::vector<kd::MessageKey> Absent(const std::vector<kd::MessageKey>& keys,
                                   const kd::SubscriptionIndex& index) {
  std::vector<kd::MessageKey> absent;
  for (const kd::MessageKey& key : keys) {
    const kd::MessageKey other{key.message_class ^ 0x80000000u, key.message_id ^ 0x80000000u};
    if (!index.Contains(other)) {
      absent.push_back(other);
    }
  }
  return absent;
}

void Label(benchmark::State& state) {
  state.SetLabel(kKeySetNames[state.range(0)]);
}

void PerOp(benchmark::State& state, std::size_t ops_per_iteration) {
  state.counters["per_op"] = benchmark::Counter(
      static_cast<double>(ops_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every key of the set into a fresh index, growth included.
void BM_Insert(benchmark::State& state) {
  const std::vector<kd::MessageKey> keys =
      Keys(state.range(0), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    kd::SubscriptionIndex index;
    for (const kd::MessageKey& key : keys) {
      index.Insert(key);
    }
    benchmark::DoNotOptimize(index.size());
  }
  kd::SubscriptionIndex index;
  for (const kd::MessageKey& key : keys) {
    index.Insert(key);
  }
  const std::size_t longest = index.LongestProbe();
  PerOp(state, keys.size());
  state.counters["longest_probe"] = static_cast<double>(longest);
  Label(state);
}

// Lookups of present keys (as every forwarded message makes), or of absent ones.
template <bool Present>
void BM_Contains(benchmark::State& state) {
  const std::vector<kd::MessageKey> keys =
      Keys(state.range(0), static_cast<std::size_t>(state.range(1)));
  kd::SubscriptionIndex index;
  for (const kd::MessageKey& key : keys) {
    index.Insert(key);
  }
  const std::vector<kd::MessageKey> probes = Present ? keys : Absent(keys, index);
  std::size_t found = 0;
  for (auto _ : state) {
    for (const kd::MessageKey& key : probes) {
      found += index.Contains(key) ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  if (found != (Present ? probes.size() * static_cast<std::size_t>(state.iterations()) : 0)) {
    state.SkipWithError("the index does not agree with the key set");
  }
  PerOp(state, probes.size());
  state.counters["longest_probe"] = static_cast<double>(index.LongestProbe());
  Label(state);
}

void KeySets(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t set = Spread; set <= Grid; ++set) {
    for (std::int64_t count : {1000, 32768}) {
      benchmark->Args({set, count});
    }
  }
}

BENCHMARK(BM_Insert)->Apply(KeySets);
BENCHMARK_TEMPLATE(BM_Contains, true)->Name("BM_ContainsPresent")->Apply(KeySets);
BENCHMARK_TEMPLATE(BM_Contains, false)->Name("BM_ContainsAbsent")->Apply(KeySets);

}  // namespace
