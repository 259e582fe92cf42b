/*
 * Makes the random numbers behind fuzz scenarios. The constructor fills four words of state from a
 * seed and a scenario number, and the ranged draws reduce values of Next, so what a scenario holds
 * depends on the order of its draws.
 */
#include "tools/quiran_sim/fuzz_random.h"

namespace quiran_sim::fuzz {

namespace {

std::uint64_t RotateLeft(std::uint64_t value, unsigned bits) {
  return (value << bits) | (value >> (64 - bits));
}

}  // namespace

std::uint64_t SplitMix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15u;
  std::uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
  return mixed ^ (mixed >> 31);
}

Random::Random(std::uint64_t seed, std::uint64_t number) {
  // The number is mixed before the XOR: with a plain one, seed 1 with number 2 and seed 2 with
  // number 1 would both give 3.
  std::uint64_t mix = number;
  std::uint64_t state = seed ^ SplitMix64(mix);
  for (std::uint64_t& word : state_) {
    word = SplitMix64(state);
  }
}

std::uint64_t Random::Next() {
  const std::uint64_t result = RotateLeft(state_[1] * 5, 7) * 9;
  const std::uint64_t shifted = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= shifted;
  state_[3] = RotateLeft(state_[3], 45);
  return result;
}

std::uint64_t Random::Below(std::uint64_t bound) {
  return bound == 0 ? 0 : Next() % bound;
}

std::uint64_t Random::Between(std::uint64_t low, std::uint64_t high) {
  // The full 64-bit range wraps to a span of 0, which Below would answer with 0, so Next is used
  // whole.
  const std::uint64_t span = high - low + 1;
  return span == 0 ? Next() : low + Below(span);
}

bool Random::Percent(unsigned percent) {
  return Below(100) < percent;
}

}  // namespace quiran_sim::fuzz
