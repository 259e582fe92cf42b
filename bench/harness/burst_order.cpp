#include "bench/harness/burst_order.h"

namespace bench::harness {

std::vector<std::size_t> BurstOrder(std::size_t sides, std::size_t round) {
  std::vector<std::size_t> order;
  const std::size_t first = round / 2;
  for (std::size_t place = 0; place < sides; ++place) {
    const std::size_t step = first + (round % 2 == 0 ? place : sides - 1 - place);
    order.push_back(step % sides);
  }
  return order;
}

}  // namespace bench::harness
