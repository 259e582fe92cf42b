// What one check of validate found, as the check, its child process and the reports
// pass it on.
#pragma once

#include <string>
#include <vector>

namespace quiran_sim {

/// What one check found: no failure when it passed; notes are observations that are
/// no fault (say, a callback's return value where any value is allowed).
struct CheckResult {
  std::string failure;
  std::vector<std::string> notes;
};

}  // namespace quiran_sim
