// The module itself on the kernel, with the kit's recording host.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// Loads the module, creates a bridge on this kernel, subscribes, publishes a structure
/// of every type code and both kinds of nesting through the adapter, and reads each
/// field through the view: every value is the one the adapter built, and every kernel
/// text buffer comes back.
void EndToEndCheck(const CheckContext& context);

}  // namespace kernel_check
