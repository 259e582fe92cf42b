/*
 * Runs the built-in scenario and each .json file of the scenario folder on the adapter's kernel,
 * and turns the first problem into a failed check. Scenarios() reads every text before the first
 * run, so a file that cannot be opened fails the check before anything runs. RunScenarios then
 * parses each text, opens a run kernel on the shared adapter and judges the summary that the
 * engine returns. The output object handed to the engine only forwards notes.
 */
#include "sim/kernel_check/scenario_runs.h"

#include "sim/kernel_check/scenario_folder.h"
#include "sim/kernel_check/time_limits.h"
#include "sim/scenario_run/adapter_run_kernel.h"
#include "sim/scenario_run/builtin_scenario.h"
#include "sim/scenario_run/runner.h"
#include "sim/scenario_run/scenario_parser.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

namespace kernel_check {

namespace {

/// Keeps only the notes: the verdict is the summary's problems.
class NotesOnly final : public quiran_sim::Output {
 public:
  explicit NotesOnly(std::string scenario) : scenario_(std::move(scenario)) {}
  void Start(const quiran_sim::Scenario&) override {}
  void Created(ulk::Result) override {}
  void Subscribed(std::size_t, const quiran_sim::SubscribeCall&, ulk::Result) override {}
  void SinkChanged(bool, std::uint64_t) override {}
  void Message(const quiran_sim::MessageOutcome&) override {}
  void ReadDone(const quiran_sim::MessageOutcome&, const quiran_sim::Read&) override {}
  void Released(std::int32_t) override {}
  void Note(const std::string& text) override {
    // The line that every run on an adapter gives says nothing about this kernel.
    if (text.rfind("the kernel is the one behind", 0) != 0) {
      // The qualifier is needed: an unqualified Note would find this member first and call itself
      // without end.
      kernel_check::Note("end-to-end scenario " + scenario_ + ": " + text);
    }
  }
  void Summary(const quiran_sim::RunSummary&) override {}

 private:
  std::string scenario_;
};

struct Named {
  std::string name;
  std::string text;
};

std::vector<Named> Scenarios() {
  std::vector<Named> scenarios = {{"built-in", std::string(quiran_sim::BuiltInScenarioText())}};
  const std::string folder = ScenarioFolder();
  if (folder.empty()) {
    Note(
        "end-to-end found no scenario folder and ran the built-in scenario alone; "
        "--scenarios DIR names one");
    return scenarios;
  }
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With an error code, a folder that cannot be opened gives an empty range instead of an
  // exception; the loop is skipped and the Require after it reports the error.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  Require(!error, folder + ": cannot list the scenario folder: " + error.message());
  // Directory order is unspecified; sorting keeps the order of the runs, and so which failure is
  // reported first, the same each time.
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Copying through rdbuf() does not change the state of `in`, so this catches a file that did
    // not open.
    Require(in.good() || in.eof(), file.string() + ": cannot read the scenario");
    scenarios.push_back({file.filename().string(), text.str()});
  }
  return scenarios;
}

}  // namespace

void RunScenarios(const CheckContext& context, const sim::LoadedModule& module) {
  for (const Named& named : Scenarios()) {
    const quiran_sim::ParseResult parsed = quiran_sim::ParseScenario(named.text, named.name);
    Require(parsed.scenario.has_value(), parsed.error);
    std::string error;
    std::unique_ptr<quiran_sim::RunKernel> kernel = quiran_sim::AdapterRunKernelOf(
        context.adapter.Raw(), "under check", CurrentTimeLimits().delivery, &error);
    Require(kernel != nullptr, error);
    NotesOnly output(named.name);
    quiran_sim::RunSummary summary;
    try {
      summary = quiran_sim::RunScenario(*parsed.scenario, module, output, *kernel);
    } catch (const std::exception& failure) {
      // Turned into an unmet requirement so that the reason names the scenario.
      Require(false, "scenario " + named.name + " stopped: " + failure.what());
    }
    if (!summary.problems.empty()) {
      std::string reason = "scenario " + named.name + ": " + summary.problems.front();
      // Three problems give the text of the first and "(and 2 more problems)"; a single one stands
      // alone.
      if (summary.problems.size() > 1) {
        reason += " (and " + std::to_string(summary.problems.size() - 1) + " more problems)";
      }
      Require(false, reason);
    }
  }
}

}  // namespace kernel_check
