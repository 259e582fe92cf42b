#include "tools/quiran_sim/validate_junit.h"

#include "sim/report/junit_report.h"

namespace quiran_sim {

bool WriteJUnitReport(const std::string& path, const std::string& module_path,
                      const std::vector<CheckRecord>& records) {
  sim::JunitSuite suite;
  suite.name = "quiran-sim validate";
  suite.classname = "validate";
  suite.properties.emplace_back("module", module_path);
  for (const CheckRecord& record : records) {
    // The level is the case's class, so that a report groups the failures by it.
    suite.cases.push_back({record.check->name, record.seconds, record.result.failure,
                           record.result.notes,
                           std::string("validate.") + LevelName(record.check->level)});
  }
  return sim::WriteJunitReport(path, suite);
}

}  // namespace quiran_sim
