/*
 * Makes numbered scenarios from one seed and tries each against the module until one differs or
 * the time is up. The search and the shrinking both pass their candidates through a single trial
 * file, overwritten for each trial and removed on the way out. A difference leads to Found, which
 * shrinks the scenario, saves it under a name built from seed and number, and prints the command
 * that replays it.
 */
#include "tools/quiran_sim/fuzz.h"

#include "tools/quiran_sim/fuzz_generator.h"
#include "tools/quiran_sim/fuzz_random.h"
#include "tools/quiran_sim/fuzz_scenario_text.h"
#include "tools/quiran_sim/fuzz_shrink.h"
#include "tools/quiran_sim/fuzz_trial.h"
#include "tools/quiran_sim/scenario_parser.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace quiran_sim {

namespace {

using Json = nlohmann::ordered_json;

/// A sound run of a generated scenario takes milliseconds, also under emulation; one
/// that takes this long has hung.
constexpr unsigned TrialSeconds = 20;

int Refuse(const std::string& error) {
  std::fprintf(stderr, "quiran-sim: %s\n", error.c_str());
  return 2;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing before the check flushes the buffer, so a write that fails only at that point, as on a
  // full disk, is still reported.
  file.close();
  return !file.fail();
}

std::uint64_t SeedFromClock() {
  std::uint64_t state =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  // Small numbers are easier to type again.
  return fuzz::SplitMix64(state) % 1000000000u;
}

/// "2 types, 5 fields, 3 messages, 4 reads, 1 thread (812 bytes)": what a scenario holds.
std::string Size(const Json& scenario, std::size_t bytes) {
  std::size_t types = 0;
  std::size_t fields = 0;
  std::uint64_t messages = 0;
  std::size_t reads = 0;
  std::uint64_t threads = 1;
  if (const auto found = scenario.find("types"); found != scenario.end()) {
    types = found->size();
    for (const Json& type : *found) {
      fields += type.contains("fields") ? type["fields"].size() : 0;
    }
  }
  if (const auto found = scenario.find("messages"); found != scenario.end()) {
    for (const Json& message : *found) {
      // Counts deliveries rather than entries: one message with a repeat of 3 adds 3.
      messages += message.contains("repeat") ? message["repeat"].get<std::uint64_t>() : 1;
    }
  }
  if (scenario.contains("sink") && scenario["sink"].contains("reads")) {
    for (const Json& rule : scenario["sink"]["reads"]) {
      reads += rule["paths"].size();
    }
  }
  if (scenario.contains("threads")) {
    threads = scenario["threads"].get<std::uint64_t>();
  }
  const auto count = [](std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return count(types, "type", "types") + ", " + count(fields, "field", "fields") + ", " +
         count(messages, "message", "messages") + ", " + count(reads, "read", "reads") + ", " +
         count(threads, "thread", "threads") + " (" + std::to_string(bytes) + " bytes)";
}

class FuzzRun {
 public:
  explicit FuzzRun(const Options& options)
      : options_(options),
        seed_(options.seed ? *options.seed : SeedFromClock()),
        folder_(options.out_dir.empty() ? std::string(".") : options.out_dir),
        trial_file_(folder_ + "/fuzz-" + std::to_string(seed_) + "-trial.json") {}

  int Go() {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(options_.fuzz_seconds);
    std::uint64_t number = 0;
    // The clock is read after each trial, so at least one scenario runs even with zero seconds,
    // and the last trial may end past the deadline.
    do {
      ++number;
      const Json scenario = fuzz::GenerateScenario(seed_, number);
      const std::string text = fuzz::ScenarioText(scenario);
      if (number == 1) {
        std::printf("fuzz: seed %llu, first scenario %s\n", static_cast<unsigned long long>(seed_),
                    fuzz::Digest(text).c_str());
        std::fflush(stdout);
      }
      // Parsing here, before anything is written or run, keeps a mistake of the generator from
      // being reported as a difference in the module.
      const ParseResult parsed = ParseScenario(text, trial_file_);
      if (!parsed.scenario) {
        return Stop("scenario " + std::to_string(number) +
                    " that fuzz made is one run refuses, a fault of fuzz's own: " + parsed.error);
      }
      if (!WriteFile(trial_file_, text)) {
        return Stop("cannot write " + trial_file_);
      }
      const fuzz::TrialResult result = fuzz::RunTrial(trial_file_, options_.module, TrialSeconds);
      if (result.verdict == fuzz::TrialResult::Verdict::Refused) {
        return Stop(result.problem);
      }
      if (result.verdict == fuzz::TrialResult::Verdict::Differs) {
        return Found(scenario, number, result.problem);
      }
    } while (std::chrono::steady_clock::now() < deadline);
    std::remove(trial_file_.c_str());
    std::printf("fuzz: no difference in %llu scenarios (%u s)\n",
                static_cast<unsigned long long>(number), options_.fuzz_seconds);
    return 0;
  }

 private:
  int Stop(const std::string& error) {
    std::remove(trial_file_.c_str());
    return Refuse(error);
  }

  int Found(const Json& scenario, std::uint64_t number, const std::string& problem) {
    std::printf("fuzz: scenario %llu differs: %s\n", static_cast<unsigned long long>(number),
                problem.c_str());
    std::fflush(stdout);
    // Follows the latest candidate that still differed, so the final message describes a shrunk
    // scenario; if no candidate differs, the first problem stays.
    std::string last_problem = problem;
    bool write_failed = false;
    // Lets Shrink reject a candidate that does not parse without starting a trial for it.
    const auto reads = [this](const Json& candidate) {
      return ParseScenario(fuzz::ScenarioText(candidate), trial_file_).scenario.has_value();
    };
    const auto still_differs = [&](const Json& candidate) {
      if (!WriteFile(trial_file_, fuzz::ScenarioText(candidate))) {
        // Shrink sees a failed write as a candidate that no longer differs, so this flag is what
        // carries the failure out; the whole result is then dropped.
        write_failed = true;
        return false;
      }
      const fuzz::TrialResult result = fuzz::RunTrial(trial_file_, options_.module, TrialSeconds);
      // A trial that was refused counts as no difference too, so shrinking cannot drift from the
      // module's fault to a failure of the tool.
      if (result.verdict != fuzz::TrialResult::Verdict::Differs) {
        return false;
      }
      last_problem = result.problem;
      return true;
    };
    const fuzz::ShrinkResult shrunk =
        fuzz::Shrink(scenario, reads, still_differs, options_.shrink_runs);
    // Comes before the check of write_failed so that the trial file goes away on both paths.
    std::remove(trial_file_.c_str());
    if (write_failed) {
      return Refuse("cannot write " + trial_file_);
    }
    const std::string text = fuzz::ScenarioText(shrunk.scenario);
    const std::string file =
        folder_ + "/fuzz-" + std::to_string(seed_) + "-" + std::to_string(number) + ".json";
    if (!WriteFile(file, text)) {
      return Refuse("cannot write " + file);
    }
    std::printf("fuzz: shrunk in %zu runs%s from %s\n", shrunk.runs,
                shrunk.stopped_early ? " (all it may take)" : "",
                Size(scenario, fuzz::ScenarioText(scenario).size()).c_str());
    std::printf("fuzz: to %s: %s\n", Size(shrunk.scenario, text.size()).c_str(),
                last_problem.c_str());
    std::printf("fuzz: wrote %s\n", file.c_str());
    // With no module given, both trailing strings are empty and the line ends after the file name.
    std::printf("quiran-sim run --scenario %s%s%s\n", file.c_str(),
                options_.module.empty() ? "" : " --module ", options_.module.c_str());
    return 1;
  }

  // A reference: the caller's Options must outlive the run, which holds in Fuzz because Go
  // finishes before it returns.
  const Options& options_;
  const std::uint64_t seed_;
  const std::string folder_;
  // Built from folder_ and seed_, so it must stay declared after them; members are initialised in
  // declaration order.
  const std::string trial_file_;
};

}  // namespace

int Fuzz(const Options& options) {
  return FuzzRun(options).Go();
}

}  // namespace quiran_sim
