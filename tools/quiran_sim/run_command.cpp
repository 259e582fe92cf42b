#include "tools/quiran_sim/run_command.h"

#include "tools/quiran_sim/activity.h"
#include "tools/quiran_sim/adapter_run_kernel.h"
#include "tools/quiran_sim/builtin_scenario.h"
#include "tools/quiran_sim/isolated_run.h"
#include "tools/quiran_sim/module_file.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/runner.h"
#include "tools/quiran_sim/scenario_parser.h"

#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>

namespace quiran_sim {

namespace {

constexpr int BadInput = 2;

int Refuse(const std::string& error) {
  std::fprintf(stderr, "quiran-sim: %s\n", error.c_str());
  return BadInput;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return false;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  *text = contents.str();
  return !file.bad();
}

}  // namespace

int RunCommand(const Options& options) {
  ParseResult parsed;
  const std::string source = options.scenario.empty() ? "built-in" : options.scenario;
  try {
    if (options.scenario.empty()) {
      parsed = ParseScenario(BuiltInScenarioText(), source);
    } else {
      std::string text;
      if (!ReadFile(options.scenario, &text)) {
        return Refuse(options.scenario + ": cannot read the scenario file");
      }
      parsed = ParseScenario(text, options.scenario);
    }
  } catch (const std::bad_alloc&) {
    return Refuse(source + ": reading the scenario ran out of memory");
  }
  if (!parsed.scenario) {
    return Refuse(parsed.error);
  }
  const Scenario& scenario = *parsed.scenario;
  return RunScenarioIsolated(
      [&]() -> int {
        EnterPhase(Phase::Loading);
        std::string error;
        const std::unique_ptr<sim::LoadedModule> module =
            OpenModule(ModulePath(options.module), &error);
        EnterPhase(Phase::Idle);
        if (module == nullptr) {
          return Refuse(error);
        }
        // Opened in the run's own process, so that a crash in the adapter is the run's.
        std::unique_ptr<RunKernel> kernel =
            options.kernel_adapter.empty() ? MakeSimulatedRunKernel()
                                           : OpenAdapterRunKernel(options.kernel_adapter, &error);
        if (kernel == nullptr) {
          return Refuse(error);
        }
        const std::unique_ptr<Output> output = options.json ? MakeJsonOutput(stdout, options.quiet)
                                                            : MakeTextOutput(stdout, options.quiet);
        try {
          const RunSummary summary = RunScenario(scenario, *module, *output, *kernel);
          std::fflush(stdout);
          return summary.problems.empty() ? 0 : 1;
        } catch (const std::bad_alloc&) {
          std::fflush(stdout);
          return Refuse("the run ran out of memory; a smaller scenario may fit");
        } catch (const ToolFailure& failure) {
          std::fflush(stdout);
          return Refuse(std::string("the run stopped on a failure of quiran-sim itself: ") +
                        failure.what());
        }
      },
      options.json);
}

}  // namespace quiran_sim
