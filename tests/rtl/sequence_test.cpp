// Random operation sequences on the run-time containers, compared after every step with
// standard containers holding the same contents. The seeds are fixed, so every lane runs
// the same sequences; the fuzz target explores further with the same interpreter.
#include "sequence_interpreter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> RandomInput(std::uint32_t seed, std::size_t length) {
  std::mt19937 engine(seed);  // the same numbers on every platform
  std::vector<std::uint8_t> input(length);
  for (std::uint8_t& byte : input) {
    byte = static_cast<std::uint8_t>(engine() >> 24);
  }
  return input;
}

TEST(Sequences, RandomOperationsMatchTheStandardContainers) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const std::vector<std::uint8_t> input = RandomInput(seed, 1200);
    ASSERT_EQ(rtl_test::RunSequence(input.data(), input.size()), "") << "seed " << seed;
  }
}

TEST(Sequences, DegenerateInputs) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      std::vector<std::uint8_t>(500, 0x00),
      std::vector<std::uint8_t>(500, 0xFF),
      std::vector<std::uint8_t>(500, 0x17),  // one operation over and over
  };
  for (const std::vector<std::uint8_t>& input : inputs) {
    EXPECT_EQ(rtl_test::RunSequence(input.data(), input.size()), "");
  }
}

}  // namespace
