// validate's results as a JUnit XML report (sim/report/junit_report.h).
#pragma once

#include "tools/quiran_sim/validate_check_list.h"

#include <string>
#include <vector>

namespace quiran_sim {

struct CheckRecord {
  const ValidateCheck* check;
  CheckResult result;
  double seconds;
};

/// Writes the report to `path`; false when the file cannot be written.
bool WriteJUnitReport(const std::string& path, const std::string& module_path,
                      const std::vector<CheckRecord>& records);

}  // namespace quiran_sim
