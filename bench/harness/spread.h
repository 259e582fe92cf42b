// What a series of burst figures comes to: its median and its range, and the one shape in
// which the benchmarks print a ratio with its range.
#pragma once

#include <string>
#include <vector>

namespace bench::harness {

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

/// The median (of an even count, the mean of the middle two); 0 for none.
double Median(std::vector<double> values);
/// The median and the range; all 0 for none.
Spread SpreadOf(std::vector<double> values);
/// Half the interquartile range, relative to the median: how far the middle half of the
/// figures strays from it.
double RelativeHalfInterquartile(std::vector<double> values);
/// "1.03 [0.98-1.10]", with `digits` decimals.
std::string RangeText(const Spread& spread, int digits);

}  // namespace bench::harness
