// One run of fuzz: a scenario file run against the module exactly as
// `quiran-sim run --quiet --scenario FILE --module PATH` runs it, in a child process, so
// that a module that crashes, hangs or ends the process ends that child alone.
#pragma once

#include <string>

namespace quiran_sim::fuzz {

struct TrialResult {
  enum class Verdict {
    Same,     ///< the module behaved: what run checks held
    Differs,  ///< run found a problem, or the module crashed, hung or ended the process
    Refused,  ///< run stopped with status 2: bad input or a failure of quiran-sim's own
  };
  Verdict verdict = Verdict::Same;
  /// Differs: the first problem run named; Refused: what it said.
  std::string problem;
};

/// `module_path` empty: the module beside this program, as for run.
TrialResult RunTrial(const std::string& scenario_file, const std::string& module_path,
                     unsigned seconds);

}  // namespace quiran_sim::fuzz
