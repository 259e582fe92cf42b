// Arbitrary bytes into the scenario parser: it must answer with a scenario or one line,
// and never crash, hang or leak.
#include "tools/quiran_sim/scenario_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quiran_sim::ParseResult result = quiran_sim::ParseScenario(
      std::string_view(reinterpret_cast<const char*>(data), size), "input");
  if (result.scenario.has_value() == !result.error.empty() ||
      result.error.find('\n') != std::string::npos) {
    std::abort();  // a scenario and an error together, or an error of several lines
  }
  return 0;
}
