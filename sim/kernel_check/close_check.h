// The check that CloseObject quiesces the receiver's callback.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// While several threads publish to the receiver, and one callback is still running,
/// CloseObject returns within a bounded time, and once it has returned no call of the
/// callback runs or starts.
void CloseQuiescenceCheck(const CheckContext& context);

}  // namespace kernel_check
