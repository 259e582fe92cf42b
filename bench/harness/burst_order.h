// The order in which the sides of a comparison take their bursts, round by round, so that
// each side runs in each place as often as the others and a slow stretch of the machine
// falls on all of them alike.
#pragma once

#include <cstddef>
#include <vector>

namespace bench::harness {

/// The sides 0 .. sides-1 in the order of round `round`: even rounds rotate by one side
/// more than the even round before them, each odd round runs the round before it
/// backwards. Two sides: 01, 10, 10, 01, and so on.
std::vector<std::size_t> BurstOrder(std::size_t sides, std::size_t round);

}  // namespace bench::harness
