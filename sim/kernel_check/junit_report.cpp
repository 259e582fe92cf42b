#include "sim/kernel_check/junit_report.h"

#include "sim/report/junit_report.h"

namespace kernel_check {

bool WriteJunitReport(const std::string& path, const std::vector<Outcome>& outcomes) {
  sim::JunitSuite suite;
  suite.name = "quiran-kernel-check";
  suite.classname = "quiran-kernel-check";
  for (const Outcome& outcome : outcomes) {
    suite.cases.push_back({outcome.check, outcome.seconds, outcome.reason, {}, {}});
  }
  return sim::WriteJunitReport(path, suite);
}

}  // namespace kernel_check
