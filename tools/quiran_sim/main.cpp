// quiran-sim: the host simulator. Loads the built module as a host does and drives it
// end to end against the simulated kernel (`run`), or checks a module build (`validate`).
#include "tools/quiran_sim/activity.h"
#include "tools/quiran_sim/builtin_scenario.h"
#include "tools/quiran_sim/command_line.h"
#include "tools/quiran_sim/isolated_run.h"
#include "tools/quiran_sim/module_file.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/runner.h"
#include "tools/quiran_sim/scenario_parser.h"
#include "tools/quiran_sim/validate.h"

#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#ifndef QUIRAN_SIM_VERSION
#define QUIRAN_SIM_VERSION "0.0.0"
#endif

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

int Run(const quiran_sim::Options& options) {
  quiran_sim::ParseResult parsed;
  const std::string source = options.scenario.empty() ? "built-in" : options.scenario;
  try {
    if (options.scenario.empty()) {
      parsed = quiran_sim::ParseScenario(quiran_sim::BuiltInScenarioText(), source);
    } else {
      std::string text;
      if (!ReadFile(options.scenario, &text)) {
        return Refuse(options.scenario + ": cannot read the scenario file");
      }
      parsed = quiran_sim::ParseScenario(text, options.scenario);
    }
  } catch (const std::bad_alloc&) {
    return Refuse(source + ": reading the scenario ran out of memory");
  }
  if (!parsed.scenario) {
    return Refuse(parsed.error);
  }
  const quiran_sim::Scenario& scenario = *parsed.scenario;
  return quiran_sim::RunScenarioIsolated(
      [&]() -> int {
        quiran_sim::EnterPhase(quiran_sim::Phase::Loading);
        std::string error;
        const std::unique_ptr<sim::LoadedModule> module =
            quiran_sim::OpenModule(quiran_sim::ModulePath(options.module), &error);
        quiran_sim::EnterPhase(quiran_sim::Phase::Idle);
        if (module == nullptr) {
          return Refuse(error);
        }
        const std::unique_ptr<quiran_sim::Output> output =
            options.json ? quiran_sim::MakeJsonOutput(stdout, options.quiet)
                         : quiran_sim::MakeTextOutput(stdout, options.quiet);
        try {
          const quiran_sim::RunSummary summary =
              quiran_sim::RunScenario(scenario, *module, *output);
          std::fflush(stdout);
          return summary.problems.empty() ? 0 : 1;
        } catch (const std::bad_alloc&) {
          std::fflush(stdout);
          return Refuse("the run ran out of memory; a smaller scenario may fit");
        } catch (const quiran_sim::ToolFailure& failure) {
          std::fflush(stdout);
          return Refuse(std::string("the run stopped on a failure of quiran-sim itself: ") +
                        failure.what());
        }
      },
      options.json);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on Linux: UTF-8, no carriage returns.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const quiran_sim::CommandLine command_line = quiran_sim::ParseCommandLine(argc, argv);
  if (!command_line.options) {
    std::fprintf(stderr, "quiran-sim: %s\n%s", command_line.error.c_str(), quiran_sim::UsageText());
    return BadInput;
  }
  const quiran_sim::Options& options = *command_line.options;
  switch (options.command) {
    case quiran_sim::Command::Help:
      std::fputs(quiran_sim::UsageText(), stdout);
      return 0;
    case quiran_sim::Command::Version:
      std::printf("quiran-sim %s\n", QUIRAN_SIM_VERSION);
      return 0;
    case quiran_sim::Command::Validate:
      return quiran_sim::Validate(options);
    case quiran_sim::Command::Run:
      break;
  }
  return Run(options);
}
