// How long the first sink call waits for a second one to come in beside it: in validate's
// concurrent-delivery check, and in a run with several kernel threads. A module that
// keeps its lock across OnMessage lets none in and waits it out in full; one that does
// not is caught every time, not only when threads happen to meet.
#pragma once

#include <chrono>

namespace quiran_sim {

/// 1 s: long beside starting a thread, so that a bridge that lets sink calls overlap is
/// caught every time. A module that keeps its lock waits it out in full, so the tests of
/// validate itself shorten it with QUIRAN_SIM_OVERLAP_WAIT_MS (1 to 60000 ms; anything
/// else keeps the default).
std::chrono::milliseconds OverlapWait();

/// 250 ms, fixed: a run's kernel threads have all started before any delivers, so a second
/// sink call comes within microseconds unless the module keeps it out; and every run with
/// several threads of a sound module waits it out once, which its user sees. validate's
/// is settable for the dozens of tests that run its check; the few tests of a run with
/// several threads wait this one once each.
inline constexpr std::chrono::milliseconds RunOverlapWait{250};

}  // namespace quiran_sim
