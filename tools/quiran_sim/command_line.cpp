#include "tools/quiran_sim/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace quiran_sim {

namespace {

/// Digits only, no sign, and within 64 bits.
std::optional<std::uint64_t> WholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace

const char* UsageText() {
  return "usage: quiran-sim [run] [--module PATH] [--scenario FILE] [--kernel-adapter LIB]\n"
         "                      [--json] [--quiet]\n"
         "       quiran-sim validate [--module PATH] [--json] [--only NAME] [--junit FILE]\n"
         "                           [--level contract|hardening] [--check-seconds N]\n"
         "       quiran-sim validate --list\n"
         "       quiran-sim fuzz [--module PATH] [--seconds N] [--seed S] [--out DIR]\n"
         "                       [--shrink-runs N]\n"
         "       quiran-sim --help | --version\n"
         "\n"
         "run       loads the module as a host does, drives it against a simulated kernel\n"
         "          with the built-in scenario or a JSON scenario file, and shows what\n"
         "          reached the sink; exit status 1 when the module misbehaved\n"
         "validate  runs a fixed list of named checks against the module, each in a process\n"
         "          of its own; exit status 1 when one fails\n"
         "fuzz      runs scenarios made at random against the module, each as run would;\n"
         "          on the first difference it shrinks the scenario, writes it and prints\n"
         "          the run line that replays it; exit status 1 when it found one\n"
         "\n"
         "--module PATH    the module to load (default: the one beside this program, else\n"
         "                 the installed one in the library folder)\n"
         "--scenario FILE  a scenario file (format: docs/scenarios.md)\n"
         "--kernel-adapter LIB  run on the kernel behind this kernel-check adapter instead\n"
         "                 of the simulated one (docs/kernel-check.md)\n"
         "--json           one JSON object per line instead of readable lines\n"
         "--quiet          the summary only, no line per message\n"
         "--only NAME      one check of validate\n"
         "--level LEVEL    only the checks of validate of that level: contract (what every\n"
         "                 module must do) or hardening (what this module promises beyond)\n"
         "--list           the checks of validate: level, what each establishes, its rules\n"
         "--junit FILE     also write validate's results as a JUnit XML report\n"
         "--check-seconds N  how long one check may take before it fails as hung\n"
         "                 (default 30)\n"
         "--seconds N      how long fuzz looks for a difference (default 60)\n"
         "--seed S         fuzz's seed: the same seed gives the same scenarios (default:\n"
         "                 from the clock, printed)\n"
         "--out DIR        where fuzz writes the scenario it found (default: .)\n"
         "--shrink-runs N  at most this many runs shrink what fuzz found (default 600)\n"
         "Bad usage or input exits with status 2.\n";
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  Options options;
  bool command_given = false;
  bool run_only = false;
  bool validate_only = false;
  bool fuzz_only = false;
  bool json_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    std::string value;
    const auto takes_value = [&](const char* name) {
      const std::string flag = name;
      if (argument == flag) {
        if (i + 1 >= argc) {
          result.error = flag + " needs a value";
          return false;
        }
        value = argv[++i];
        return true;
      }
      if (argument.compare(0, flag.size() + 1, flag + "=") == 0) {
        value = argument.substr(flag.size() + 1);
        return true;
      }
      return false;
    };
    if (argument == "-h" || argument == "--help") {
      options.command = Command::Help;
      result.options = options;
      return result;
    }
    if (argument == "--version") {
      options.command = Command::Version;
      result.options = options;
      return result;
    }
    if (!command_given && (argument == "run" || argument == "validate" || argument == "fuzz")) {
      options.command = argument == "run"        ? Command::Run
                        : argument == "validate" ? Command::Validate
                                                 : Command::Fuzz;
      command_given = true;
    } else if (takes_value("--module")) {
      options.module = value;
    } else if (takes_value("--scenario")) {
      options.scenario = value;
      run_only = true;
    } else if (takes_value("--kernel-adapter")) {
      options.kernel_adapter = value;
      run_only = true;
    } else if (takes_value("--only")) {
      options.only = value;
      validate_only = true;
    } else if (takes_value("--level")) {
      if (value != "contract" && value != "hardening") {
        result.error = "--level is contract or hardening";
        return result;
      }
      options.level = value;
      validate_only = true;
    } else if (takes_value("--junit")) {
      options.junit = value;
      validate_only = true;
    } else if (takes_value("--check-seconds")) {
      char* end = nullptr;
      const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || value[0] == '-' || seconds == 0 || seconds > 86400) {
        result.error = "--check-seconds needs a whole number of seconds from 1 to 86400";
        return result;
      }
      options.check_seconds = static_cast<unsigned>(seconds);
      validate_only = true;
    } else if (takes_value("--seconds")) {
      const std::optional<std::uint64_t> seconds = WholeNumber(value);
      if (!seconds || *seconds == 0 || *seconds > 86400) {
        result.error = "--seconds needs a whole number of seconds from 1 to 86400";
        return result;
      }
      options.fuzz_seconds = static_cast<unsigned>(*seconds);
      fuzz_only = true;
    } else if (takes_value("--seed")) {
      options.seed = WholeNumber(value);
      if (!options.seed) {
        result.error = "--seed needs a whole number from 0 to 18446744073709551615";
        return result;
      }
      fuzz_only = true;
    } else if (takes_value("--out")) {
      options.out_dir = value;
      fuzz_only = true;
    } else if (takes_value("--shrink-runs")) {
      const std::optional<std::uint64_t> runs = WholeNumber(value);
      if (!runs || *runs > 100000) {
        result.error = "--shrink-runs needs a whole number from 0 to 100000";
        return result;
      }
      options.shrink_runs = static_cast<unsigned>(*runs);
      fuzz_only = true;
    } else if (!result.error.empty()) {
      return result;
    } else if (argument == "--json") {
      options.json = true;
      json_given = true;
    } else if (argument == "--list") {
      options.list = true;
      validate_only = true;
    } else if (takes_value("--report-to-parent")) {
      options.report_channel = value;
      validate_only = true;
    } else if (argument == "--release-last-inside-on-message") {
      options.release_last_inside_on_message = true;
      validate_only = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
      run_only = true;
    } else {
      result.error = "unknown argument \"" + argument + "\"";
      return result;
    }
  }
  if (options.command == Command::Validate && run_only) {
    result.error = "--scenario, --kernel-adapter and --quiet belong to run";
    return result;
  }
  if (options.command == Command::Run && validate_only) {
    result.error = "--only, --level, --list, --junit and --check-seconds belong to validate";
    return result;
  }
  if (options.command == Command::Fuzz && (run_only || validate_only || json_given)) {
    result.error = "fuzz takes --module, --seconds, --seed, --out and --shrink-runs only";
    return result;
  }
  if (options.command != Command::Fuzz && fuzz_only) {
    result.error = "--seconds, --seed, --out and --shrink-runs belong to fuzz";
    return result;
  }
  if (!options.report_channel.empty() && options.only.empty()) {
    result.error = "--report-to-parent needs --only";
    return result;
  }
  result.options = options;
  return result;
}

}  // namespace quiran_sim
