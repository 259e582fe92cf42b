// A run of checks as a JUnit XML report, the format CI systems read. quiran-sim validate
// and the kernel check write theirs with it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct JunitCase {
  std::string name;
  double seconds = 0;
  /// Empty when the case passed.
  std::string failure;
  /// Shown in the case's system-out, one "note: " line each.
  std::vector<std::string> notes;
  /// Empty: the suite's classname.
  std::string classname;
};

struct JunitSuite {
  std::string name;
  std::string classname;
  /// Name and value; the properties block is left out when there are none.
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<JunitCase> cases;
};

std::string JunitXml(const JunitSuite& suite);

/// Writes the report to `path`; false when the file cannot be written.
bool WriteJunitReport(const std::string& path, const JunitSuite& suite);

}  // namespace sim
