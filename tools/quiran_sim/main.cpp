// quiran-sim: the host simulator. Loads the built module as a host does and drives it
// end to end against the simulated kernel (`run`), checks a module build (`validate`), or
// looks for what the checks do not name with scenarios made at random (`fuzz`).
#include "tools/quiran_sim/command_line.h"
#include "tools/quiran_sim/fuzz.h"
#include "tools/quiran_sim/run_command.h"
#include "tools/quiran_sim/validate.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#ifndef QUIRAN_SIM_VERSION
#define QUIRAN_SIM_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on Linux: UTF-8, no carriage returns.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const quiran_sim::CommandLine command_line = quiran_sim::ParseCommandLine(argc, argv);
  if (!command_line.options) {
    std::fprintf(stderr, "quiran-sim: %s\n%s", command_line.error.c_str(), quiran_sim::UsageText());
    return 2;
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
    case quiran_sim::Command::Fuzz:
      return quiran_sim::Fuzz(options);
    case quiran_sim::Command::Run:
      break;
  }
  return quiran_sim::RunCommand(options);
}
