// Suspends the calling thread for at least the given number of milliseconds.
#pragma once

#include <cstdint>

namespace ulk::platform {

void SleepMilliseconds(std::uint32_t milliseconds);

}  // namespace ulk::platform
