#include "sim/kernel_check/scenario_folder.h"

#include "sim/module_loader.h"

#include <fstream>

namespace kernel_check {

namespace {

std::string& Chosen() {
  static std::string folder;
  return folder;
}

bool HasScenarios(const std::string& folder) {
  // Every example folder holds this one; a folder without it is not one.
  return std::ifstream(folder + "/eight-threads.json").good();
}

}  // namespace

void SetScenarioFolder(const std::string& folder) {
  Chosen() = folder;
}

std::string ScenarioFolder() {
  if (!Chosen().empty()) {
    return Chosen();
  }
  const std::string beside = sim::ExecutableDirectory() + "scenarios";
  if (HasScenarios(beside)) {
    return beside;
  }
  const std::string installed =
      sim::ExecutableDirectory() + ULK_DOCDIR_FROM_BINDIR + "/examples/scenarios";
  return HasScenarios(installed) ? installed : std::string();
}

}  // namespace kernel_check
