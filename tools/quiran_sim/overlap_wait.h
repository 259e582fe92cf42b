// How long validate's concurrent-delivery check keeps the first sink call waiting for a
// second one to come in beside it.
#pragma once

#include <chrono>

namespace quiran_sim {

/// 1 s: long beside starting a thread, so that a bridge that lets sink calls overlap is
/// caught every time. A module that keeps its lock waits it out in full, so the tests of
/// validate itself shorten it with QUIRAN_SIM_OVERLAP_WAIT_MS (1 to 60000 ms; anything
/// else keeps the default).
std::chrono::milliseconds OverlapWait();

}  // namespace quiran_sim
