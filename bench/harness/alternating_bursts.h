// Sides of a comparison timed in alternating bursts within one process: every round runs
// one burst of each side, in the round's order (BurstOrder), so that the figures of one
// round saw the same machine and their ratio is steadier than that of separate runs.
#pragma once

#include "bench/harness/burst_order.h"

#include <cstddef>
#include <vector>

namespace bench::harness {

class AlternatingBursts {
 public:
  explicit AlternatingBursts(std::size_t sides) : figures_(sides) {}

  /// One burst of every side: `burst(side)` runs it and returns its figure (a time or a
  /// rate).
  template <class Burst>
  void Round(Burst&& burst) {
    for (const std::size_t side : BurstOrder(figures_.size(), rounds_)) {
      figures_[side].push_back(burst(side));
    }
    ++rounds_;
  }

  std::size_t rounds() const { return rounds_; }
  /// The figures of `side`, one a round.
  const std::vector<double>& figures(std::size_t side) const { return figures_[side]; }
  /// `over`'s figure over `under`'s, one a round.
  std::vector<double> Ratios(std::size_t over, std::size_t under) const;

 private:
  std::vector<std::vector<double>> figures_;
  std::size_t rounds_ = 0;
};

/// Element by element, `over[i] / under[i]`, as far as both reach.
std::vector<double> RoundRatios(const std::vector<double>& over, const std::vector<double>& under);

}  // namespace bench::harness
