// Kernel calls from inside a callback, as a sink makes them through the module: each must
// return within a bounded time, so that a kernel that deadlocks fails instead of hanging.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// GetPointerProperty(receiver, 0x20C01001) inside the receiver's callback gives the value
/// stored, as the module's callback reads its bridge.
void CallbackGetPropertyCheck(const CheckContext& context);
/// AddMessageHandler on the receiver from inside its callback (a Subscribe in OnMessage)
/// returns; when it succeeds, messages of the new class then reach the callback.
void CallbackAddHandlerCheck(const CheckContext& context);
/// From inside one receiver's callback, RemoveMessageHandler and CloseObject of another
/// receiver (a sink releasing another bridge) return, and CloseObject still waits for that
/// other receiver's callback running on another thread.
void CallbackCloseOtherCheck(const CheckContext& context);

}  // namespace kernel_check
