#include "tools/quiran_sim/overlap_wait.h"

#include <cstdlib>

namespace quiran_sim {

std::chrono::milliseconds OverlapWait() {
  constexpr std::chrono::milliseconds Default{1000};
  const char* value = std::getenv("QUIRAN_SIM_OVERLAP_WAIT_MS");
  if (value == nullptr || *value < '0' || *value > '9') {
    return Default;
  }
  char* end = nullptr;
  const unsigned long milliseconds = std::strtoul(value, &end, 10);
  if (*end != '\0' || milliseconds < 1 || milliseconds > 60000) {
    return Default;
  }
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace quiran_sim
