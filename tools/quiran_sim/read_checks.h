// Each read of a run against the reference model of the view (sim/view_model/): what the
// read must give is worked out from the scenario alone, and a read that differs is a
// problem.
#pragma once

#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/view_model/view_model.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/scenario.h"

#include <string>
#include <vector>

namespace quiran_sim {

class ReadChecks {
 public:
  /// The scenario's types as the model sees them: the tables that the kernel holds.
  explicit ReadChecks(const std::vector<StructureType>& types);

  /// Whether `read` of `path` in the message of `outcome`, whose structure object is
  /// `payload`, differs from what the model says with the kernel faults that met the read;
  /// `problem`, when given, says how. Thread-safe.
  bool Differs(const MessageOutcome& outcome, const sim::StructureBuilder& payload,
               const std::u16string& path, const Read& read, const sim::InjectedFailures& injected,
               std::string* problem) const;

 private:
  const sim::view_model::Types types_;
};

}  // namespace quiran_sim
