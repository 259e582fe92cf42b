// Checks of LoadModule and of the receiver's creation and properties.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// LoadModule(root, &module, "params.qmx", 10, -12) succeeds.
void LoadModuleCheck(const CheckContext& context);
/// CreateChildObject(iid 9, 0, 0) gives a new object; both pointer properties come back
/// as stored once FinishObjectCreation has run.
void ReceiverCheck(const CheckContext& context);

}  // namespace kernel_check
