// How long the checks wait for the kernel. The defaults are what a kernel team runs with;
// the check's own tests shorten them, since their broken kernels make the checks wait
// each limit out in full.
#pragma once

#include <chrono>
#include <string>

namespace kernel_check {

struct TimeLimits {
  /// For a message that the check published to reach its callback or the host's sink.
  std::chrono::milliseconds delivery{5000};
  /// For CloseObject to return while a callback runs.
  std::chrono::milliseconds close{10000};
};

/// The limits in force; the defaults until SetTimeLimits.
TimeLimits CurrentTimeLimits();
/// Set before a run: the kernel's threads read the limits while it goes on. A child
/// process that runs a check inherits them.
void SetTimeLimits(const TimeLimits& limits);

/// "5 s", or "250 ms" for a limit that is no whole number of seconds.
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace kernel_check
