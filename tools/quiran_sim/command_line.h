// The command line of quiran-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quiran_sim {

/// How long one check of validate may take unless --check-seconds says otherwise; the
/// slowest check of a sound module takes a few seconds under emulation.
constexpr unsigned DefaultCheckSeconds = 30;

enum class Command : std::uint8_t { Run, Validate, Fuzz, Help, Version };

/// How long fuzz generates scenarios unless --seconds says otherwise.
constexpr unsigned DefaultFuzzSeconds = 60;
/// Runs of the module that shrinking a difference may take, unless --shrink-runs says.
constexpr unsigned DefaultShrinkRuns = 600;

struct Options {
  Command command = Command::Run;
  /// Empty: the module built beside the program.
  std::string module;
  /// Empty: the built-in scenario.
  std::string scenario;
  /// run: the kernel-check adapter library whose kernel the run drives; empty: the
  /// simulated kernel.
  std::string kernel_adapter;
  bool json = false;
  bool quiet = false;
  /// validate: the one check to run; empty for all.
  std::string only;
  /// validate: "contract" or "hardening" to run the checks of that level alone; empty
  /// for both.
  std::string level;
  /// validate: print the checks and what each establishes instead of running them.
  bool list = false;
  /// validate: also write a JUnit XML report to this file; empty for none.
  std::string junit;
  /// validate: how long one check may take before it counts as hung.
  unsigned check_seconds = DefaultCheckSeconds;
  /// validate (Windows): run the one check of `only` in this process and send its
  /// report through this channel to the parent validate that started this process,
  /// instead of the usual lines; empty for the usual run.
  std::string report_channel;
  /// validate: be the process of its own that last-release-inside-on-message starts on
  /// Windows, which releases a bridge's last reference inside OnMessage and must end.
  bool release_last_inside_on_message = false;
  /// fuzz: how long to generate and run scenarios before it stops with nothing found.
  unsigned fuzz_seconds = DefaultFuzzSeconds;
  /// fuzz: at most this many runs shrink a difference; the scenario shrunk so far is
  /// written when they run out.
  unsigned shrink_runs = DefaultShrinkRuns;
  /// fuzz: the seed of the scenarios; none: one from the clock, printed.
  std::optional<std::uint64_t> seed;
  /// fuzz: where the scenario that shows a difference is written; empty: the current folder.
  std::string out_dir;
};

struct CommandLine {
  std::optional<Options> options;
  std::string error;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
const char* UsageText();

}  // namespace quiran_sim
