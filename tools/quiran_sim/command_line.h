// The command line of quiran-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quiran_sim {

enum class Command : std::uint8_t { Run, Validate, Help, Version };

struct Options {
  Command command = Command::Run;
  /// Empty: the module built beside the program.
  std::string module;
  /// Empty: the built-in scenario.
  std::string scenario;
  bool json = false;
  bool quiet = false;
  /// validate: the one check to run; empty for all.
  std::string only;
};

struct CommandLine {
  std::optional<Options> options;
  std::string error;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
const char* UsageText();

}  // namespace quiran_sim
