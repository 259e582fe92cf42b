// Checks of LoadModule and of the receiver's creation and properties.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// LoadModule(root, &module, "params.qmx", 10, -12) succeeds.
void LoadModuleCheck(const CheckContext& context);
/// CreateChildObject(iid 9, 0, 0) gives a new object; both pointer properties come back
/// as stored once FinishObjectCreation has run.
void ReceiverCheck(const CheckContext& context);
/// A second LoadModule of "params.qmx", as a second bridge in the process makes it,
/// succeeds too.
void LoadModuleAgainCheck(const CheckContext& context);
/// Two CreateChildObject calls give two receivers, and each keeps its own properties.
void ReceiversApartCheck(const CheckContext& context);

}  // namespace kernel_check
