// The simulated kernel's adapter as a shared library, for `quiran-kernel-check --adapter`.
#include "sim/kernel_check/sim_adapter.h"

extern "C" QUIRAN_KERNEL_CHECK_EXPORT int32_t
quiran_kernel_check_open_adapter(quiran_kernel_check_adapter* adapter) {
  return quiran_kernel_check_open_sim_adapter(adapter);
}
