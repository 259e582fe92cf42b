// Where the end-to-end check finds the example scenarios that it runs besides the built-in
// one.
#pragma once

#include <string>

namespace kernel_check {

/// Set before a run, as the time limits are; empty: the default.
void SetScenarioFolder(const std::string& folder);
/// The folder set, else `scenarios/` beside the running program (a build tree), else the
/// examples folder of the install that the program lies in; empty when none exists.
std::string ScenarioFolder();

}  // namespace kernel_check
