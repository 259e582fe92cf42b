/* The call of the kernel check's library in docs/kernel-check.md, as a program's main,
 * with the page's minimal adapter linked in. */
#include "sim/kernel_check/quiran_kernel_check.h"

/* The page's adapter. */
int32_t quiran_kernel_check_open_adapter(quiran_kernel_check_adapter* adapter);

int main(void) {
#include "kernel-check/run.c"
}
