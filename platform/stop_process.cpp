/*
 * Writes a prefixed reason unformatted to standard error, flushes it, then aborts without running
 * destructors or exit handlers.
 */
#include "platform/stop_process.h"

#include <cstdio>
#include <cstdlib>

namespace ulk::platform {

void StopProcess(const char* reason) noexcept {
  std::fputs("quiran_bridge: ", stderr);
  std::fputs(reason, stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ulk::platform
