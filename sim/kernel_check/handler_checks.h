// Checks of the message handlers: delivery to the callback, a second registration,
// removal, and handlers of several receivers side by side.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// A message of a registered class reaches the callback with the receiver, class, id,
/// payload and 0xFFFFFFFF for a structure.
void HandlerDeliveryCheck(const CheckContext& context);
/// A second AddMessageHandler of the same class on the receiver returns; a note says
/// whether it was refused or accepted, both sound.
void SecondRegistrationCheck(const CheckContext& context);
/// After RemoveMessageHandler no message of that class reaches the callback, while another
/// registered class still does.
void RemoveHandlerCheck(const CheckContext& context);
/// Two receivers register the same class, and one message reaches both, once each.
void HandlerPerReceiverCheck(const CheckContext& context);
/// Removing a class on one receiver leaves another receiver's handler of it alone.
void RemovePerReceiverCheck(const CheckContext& context);

}  // namespace kernel_check
