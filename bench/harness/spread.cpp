#include "bench/harness/spread.h"

#include <algorithm>
#include <cstdio>

namespace bench::harness {

namespace {

// The value a fraction `q` of the way through the sorted values.
double Quantile(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

}  // namespace

double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) {
    return {};
  }
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {Median(values), *low, *high};
}

double RelativeHalfInterquartile(std::vector<double> values) {
  const double median = Median(values);
  if (values.empty() || median == 0) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return (Quantile(values, 0.75) - Quantile(values, 0.25)) / 2 / median;
}

std::string RangeText(const Spread& spread, int digits) {
  char text[96];
  std::snprintf(text, sizeof(text), "%.*f [%.*f-%.*f]", digits, spread.median, digits, spread.low,
                digits, spread.high);
  return text;
}

}  // namespace bench::harness
