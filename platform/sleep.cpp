#include "platform/sleep.h"

#include "platform/known_system.h"

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <cerrno>
#include <ctime>
#endif

namespace ulk::platform {

void SleepMilliseconds(std::uint32_t milliseconds) {
#if defined(_WIN32)
  ::Sleep(milliseconds);
#else
  timespec remaining{static_cast<time_t>(milliseconds / 1000u),
                     static_cast<long>(milliseconds % 1000u) * 1000000L};
  // Resume after signals so that the thread sleeps the whole time asked for.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
#endif
}

}  // namespace ulk::platform
