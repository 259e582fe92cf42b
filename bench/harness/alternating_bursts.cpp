#include "bench/harness/alternating_bursts.h"

#include <algorithm>

namespace bench::harness {

std::vector<double> AlternatingBursts::Ratios(std::size_t over, std::size_t under) const {
  return RoundRatios(figures_[over], figures_[under]);
}

std::vector<double> RoundRatios(const std::vector<double>& over, const std::vector<double>& under) {
  std::vector<double> ratios;
  const std::size_t n = std::min(over.size(), under.size());
  for (std::size_t i = 0; i < n; ++i) {
    ratios.push_back(over[i] / under[i]);
  }
  return ratios;
}

}  // namespace bench::harness
