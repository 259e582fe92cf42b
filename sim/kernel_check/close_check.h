// The checks that CloseObject quiesces the receiver's callback.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// While several threads publish to the receiver, and one callback is still running,
/// CloseObject returns within a bounded time, and once it has returned no call of the
/// callback runs or starts.
void CloseQuiescenceCheck(const CheckContext& context);
/// Many rounds of a receiver closed while several threads publish to it: in none of them
/// does a call of its callback run past CloseObject or start after it.
void CloseRaceCheck(const CheckContext& context);

}  // namespace kernel_check
