/* The adapter of the kit's simulated kernel: what a kernel team writes for its own
 * kernel, and the default that the check's own tests run against. */
#ifndef QUIRAN_KERNEL_CHECK_SIM_ADAPTER_H
#define QUIRAN_KERNEL_CHECK_SIM_ADAPTER_H

#include "sim/kernel_check/quiran_kernel_check.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A fresh simulated kernel behind *adapter; its close function destroys it. */
int32_t quiran_kernel_check_open_sim_adapter(quiran_kernel_check_adapter* adapter);

#ifdef __cplusplus
}
#endif

#endif /* QUIRAN_KERNEL_CHECK_SIM_ADAPTER_H */
