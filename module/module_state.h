// Module-wide state, all zero when the library is loaded.
#pragma once

#include "platform/interlocked.h"

namespace kd {

/// The spin lock word around the first construction and every hand-out of the factory.
extern volatile ulk::platform::AtomicWord factory_lock_word;

}  // namespace kd
