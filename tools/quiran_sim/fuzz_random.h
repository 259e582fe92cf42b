// The random numbers of fuzz: xoshiro256** seeded through splitmix64, with every draw
// made of plain integer arithmetic, so that one seed gives the same scenarios with every
// compiler, library and target.
#pragma once

#include <cstdint>

namespace quiran_sim::fuzz {

/// One step of splitmix64: a well-mixed 64-bit value of `state`, which it advances.
std::uint64_t SplitMix64(std::uint64_t& state);

class Random {
 public:
  /// The numbers of scenario `number` of the run seeded `seed`: each scenario has numbers
  /// of its own, so it can be made again without those before it.
  Random(std::uint64_t seed, std::uint64_t number);

  std::uint64_t Next();
  /// 0 to `bound` - 1; 0 for a bound of 0.
  std::uint64_t Below(std::uint64_t bound);
  /// `low` to `high`, both included.
  std::uint64_t Between(std::uint64_t low, std::uint64_t high);
  /// True `percent` times in a hundred.
  bool Percent(unsigned percent);

 private:
  std::uint64_t state_[4] = {};
};

}  // namespace quiran_sim::fuzz
