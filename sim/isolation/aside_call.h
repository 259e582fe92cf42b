// A call on a thread of its own, waited for within a limit: a check must end in bounded
// time whatever the code under test does, and must not leave threads behind when it passes.
#pragma once

#include <chrono>
#include <functional>

namespace sim {

enum class AsideCallEnd {
  Returned,    ///< it returned within the limit, and its thread has ended
  Running,     ///< it was still running at the limit: its thread is left to the process's end
  NotStarted,  ///< its thread had not begun at the limit
};

/// Runs `call` (which must not throw) on a new thread and waits up to `limit` for it to
/// return. A thread that returned is joined, never detached: MinGW's thread library
/// reuses the record of a detached thread that has returned while the thread's exit
/// still writes to it, and the next thread started then dies before it runs.
AsideCallEnd CallAside(std::chrono::milliseconds limit, std::function<void()> call);

}  // namespace sim
