// The outcomes of a run as a JUnit XML report (sim/report/junit_report.h).
#pragma once

#include <string>
#include <vector>

namespace kernel_check {

struct Outcome {
  std::string check;
  bool passed = false;
  std::string reason;
  double seconds = 0;
};

/// Writes the report; false when the file cannot be written.
bool WriteJunitReport(const std::string& path, const std::vector<Outcome>& outcomes);

}  // namespace kernel_check
